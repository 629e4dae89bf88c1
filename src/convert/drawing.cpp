/*
 * Carries out the steps of a walk on the workspace's buffers and tracks how much of them the
 * current run has written itself. Decodes and copies fill the sheet and canvas and raise the marks
 * of their written prefixes; `place` and `finish` compare what they read with those marks and set
 * `reads_earlier_` when a read goes past them. `load` restarts the per-entry marks, so it comes
 * before an entry's other steps, and `size` comes before `place` and `finish`, which use the
 * stored dimensions.
 */
#include "convert/drawing.hpp"

#include <algorithm>
#include <cstring>

#include "convert/index.hpp"

namespace pak2bmp {

void DrawingMachine::countdown(int j) { pak2bmp::countdown(sink_, schedule(), j); }

// Resets the marks only; the buffers keep their old bytes, which now count as an earlier entry's.
void DrawingMachine::begin_run() {
  sheet_written_ = 0;
  canvas_written_ = 0;
  palette_set_ = false;
}

Bytes DrawingMachine::load(int j) {
  reads_earlier_ = false;
  sheet_written_at_load_ = sheet_written_;
  sheet_written_by_entry_ = 0;
  read_beyond_ = ~std::uint64_t{0};
  load_entry(ws_, sink_, schedule(), j);
  return ws_.entry();
}

bool DrawingMachine::wanted(int number) { return sink_.wanted(schedule().tag, number); }

UnpackResult DrawingMachine::decode(const BlockRef& block, Buffer into) {
  const Bytes entry = ws_.entry();
  if (block.offset >= entry.size()) return {UnpackStatus::no_header, 0, 0};
  const UnpackResult r = flagrun_unpack(entry.subspan(block.offset), buffer(into));
  if (r.status == UnpackStatus::ok) {
    if (into == Buffer::sheet) {
      // The larger length wins because a shorter decode leaves the tail of a longer one in place:
      // after 5000 and then 3000 bytes, the first 5000 are still the run's own.
      sheet_written_ = std::max<std::uint64_t>(sheet_written_, r.length);
      sheet_written_by_entry_ = std::max<std::uint64_t>(sheet_written_by_entry_, r.length);
    } else {
      canvas_written_ = std::max<std::uint64_t>(canvas_written_, r.length);
    }
  } else if (r.status == UnpackStatus::stream_ends) {
    reads_earlier_ = true;
  }
  return r;
}

void DrawingMachine::copy_to_sheet(const BlockRef& block, std::uint64_t n) {
  // Always: a later rectangle may read these bytes behind its own sheet.
  const Bytes entry = ws_.entry();
  if (!has_bytes(entry, block.offset, n) || n > ws_.sheet_buf.size()) return;
  std::memcpy(ws_.sheet_buf.data(), entry.data() + block.offset, n);
  sheet_written_ = std::max(sheet_written_, n);
  sheet_written_by_entry_ = std::max(sheet_written_by_entry_, n);
}

void DrawingMachine::copy_to_canvas(const BlockRef& block, std::uint64_t from, std::uint64_t n) {
  const Bytes entry = ws_.entry();
  // The skip of `from` bytes is checked first, so that `block.offset + from` stays within the
  // entry when the next check uses it.
  if (!ws_.drawing || !has_bytes(entry, block.offset, from) || !has_bytes(entry, block.offset + from, n) ||
      n > ws_.canvas.size()) {
    return;
  }
  std::memcpy(ws_.canvas.data(), entry.data() + block.offset + from, n);
  canvas_written_ = std::max(canvas_written_, n);
}

void DrawingMachine::shift_canvas(std::uint64_t from, std::uint64_t n) {
  if (!ws_.drawing || !has_bytes(ws_.canvas, from, n)) return;
  // Bytes moved down from past the written prefix are earlier entries':
  // the prefix then ends where they land.
  const std::uint64_t moved_written = canvas_written_ > from ? std::min(n, canvas_written_ - from) : 0;
  // With 1000 bytes written, from 200 and n 900, only 800 moved bytes are the run's, so the mark
  // drops to 800. With n 500 all are, and the mark stays at 1000.
  if (moved_written < n) canvas_written_ = moved_written;
  // An overlapping move, lowest byte first: the result of a copy through a
  // separate buffer.
  const auto start = ws_.canvas.begin() + static_cast<std::ptrdiff_t>(from);
  std::copy(start, start + static_cast<std::ptrdiff_t>(n), ws_.canvas.begin());
}

void DrawingMachine::palette_from_block(const BlockRef& block, std::uint64_t at) {
  const Bytes entry = ws_.entry();
  if (!ws_.drawing || !has_bytes(entry, block.offset, at) || !has_bytes(entry, block.offset + at, kPaletteBytes)) {
    return;
  }
  std::memcpy(ws_.palette.data(), entry.data() + block.offset + at, kPaletteBytes);
  palette_set_ = true;
}

// Takes the last `kPaletteBytes` of the decoded data; the length check also keeps the unsigned
// subtraction from wrapping.
void DrawingMachine::palette_from_decoded(Buffer b, std::uint32_t length) {
  const MutableBytes decoded = buffer(b);
  if (!ws_.drawing || length < kPaletteBytes || length > decoded.size()) return;
  std::memcpy(ws_.palette.data(), decoded.data() + (length - kPaletteBytes), kPaletteBytes);
  palette_set_ = true;
}

void DrawingMachine::clear(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, ws_.canvas.size());
  std::fill_n(ws_.canvas.begin(), n, std::uint8_t{0});
  // Cleared bytes count as written, since they no longer depend on anything earlier.
  canvas_written_ = std::max(canvas_written_, n);
}

void DrawingMachine::size(std::int32_t width, std::int32_t height) {
  ws_.img_width = width;
  ws_.img_height = height;
}

bool DrawingMachine::place(const SheetRect& rect) {
  if (rect.width > 0 && rect.height > 0) {
    // Every byte it reads lies at or before the last one of its span.
    const std::int64_t last = sheet_byte(std::int64_t{rect.src_x} + rect.width - 1, std::int64_t{rect.src_y} + rect.height - 1);
    if (last >= 0 && static_cast<std::uint64_t>(last) >= sheet_written_) reads_earlier_ = true;
    // With 5000 bytes written by the run, 3000 of them by this entry, a last byte at 4000 sets
    // `read_beyond_` to 3000 but leaves `reads_earlier_` alone: the byte came from within the run.
    if (last >= 0 && static_cast<std::uint64_t>(last) >= sheet_written_by_entry_) {
      read_beyond_ = std::min(read_beyond_, sheet_written_by_entry_);
    }
  }
  return ws_.drawing ? blit_sheet(ws_.sheet_buf, ws_.canvas, ws_.img_width, rect)
                     : sheet_rect_inside(ws_.sheet_buf.size(), ws_.canvas.size(), ws_.img_width, rect);
}

void DrawingMachine::finish(const PictureInfo& info, const Fault& why) {
  // Asked before the fault is looked at, so an unwanted picture is passed over even if it would
  // have been refused.
  if (!sink_.wanted(info.tag, info.number)) {
    sink_.pass_over(info);
    return;
  }
  if (!why.ok()) {
    sink_.refuse({info.tag, info.number, info.entry, why, info.layout, info.detail});
    return;
  }
  const auto picture = workspace_picture(ws_);
  if (picture && (!palette_set_ || picture->pixels.size() > canvas_written_)) reads_earlier_ = true;
  if (!picture) {
    Fault f = fault(FaultKind::picture_too_large);
    f.rect.width = ws_.img_width;
    f.rect.height = ws_.img_height;
    sink_.refuse({info.tag, info.number, info.entry, f, info.layout, info.detail});
    return;
  }
  sink_.save(*picture, info);
}

void convert(Workspace& ws, Sink& sink, const Schedule& schedule) {
  DrawingMachine m(ws, sink, schedule);
  walk_archive(m);
}

std::optional<Picture> workspace_picture(const Workspace& ws) {
  // Signs are checked before the conversion to unsigned; the 64-bit product of two such values
  // cannot wrap. A height of 0 gives an empty picture, a width of 0 none.
  if (ws.img_width <= 0 || ws.img_height < 0) return std::nullopt;
  const std::uint64_t n = std::uint64_t(ws.img_width) * std::uint64_t(ws.img_height);
  if (n > ws.canvas.size()) return std::nullopt;
  return Picture{ws.img_width, ws.img_height, Bytes(ws.canvas).first(n), Bytes(ws.palette)};
}

}  // namespace pak2bmp

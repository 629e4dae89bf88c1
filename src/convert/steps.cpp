/*
 * Carries a picture through the shared workspace: bytes of the loaded entry are unpacked into a
 * buffer or copied to the canvas, a palette is taken, sheet rectangles are placed, and
 * finish_picture settles the outcome. Steps that can fail return a Fault, which reaches
 * finish_picture as `why`. The size must be set before place_sheet, which uses img_width as the
 * canvas row length. With ws.drawing false, the block, palette and rectangle copies are skipped
 * but their checks still run.
 */
#include "convert/steps.hpp"

#include <algorithm>
#include <cstring>

#include "imaging/flagrun.hpp"

namespace pak2bmp {

std::optional<std::uint32_t> slot_offset(Bytes entry, std::uint64_t position) { return le24(entry, position); }

Fault slot_missing(const Workspace& ws, std::uint64_t position) {
  Fault f = fault(FaultKind::slot_past_entry);
  f.position = position;
  f.limit = ws.entry_len;
  return f;
}

std::optional<std::uint32_t> directory_length(const Workspace& ws, Sink& sink, int j) {
  const auto len = u8_at(ws.entry(), 0);
  if (!len) sink.warn(j, fault(FaultKind::directory_empty));
  return len;
}

Fault write_block_picture(Workspace& ws, std::uint64_t block, int w, int h) {
  const Bytes entry = ws.entry();
  const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
  if (!has_bytes(entry, block, kBlockExtra + pixels)) {
    Fault f = fault(FaultKind::block_past_entry);
    f.rect.width = w;
    f.rect.height = h;
    f.offset = block;
    f.length = kBlockExtra + pixels;
    f.limit = ws.entry_len;
    return f;
  }
  // Set even without drawing, because later rectangle checks and the final size check read these
  // fields.
  ws.img_width = w;
  ws.img_height = h;
  if (!ws.drawing) return kNoFault;
  // For a 2 x 3 block the palette starts at byte 26 and ends at 538, exactly the 532 + 6 bytes
  // checked above.
  std::memcpy(ws.palette.data(), entry.data() + block + block_palette_at(w, h), kPaletteSize);
  std::memcpy(ws.canvas.data(), entry.data() + block + kBlockHeader, pixels);
  return kNoFault;
}

Fault unpack_at(const Workspace& ws, std::uint64_t offset, MutableBytes dst, Piece piece, std::uint32_t& length,
                std::uint32_t slot) {
  const Bytes entry = ws.entry();
  Fault f;
  f.piece = piece;
  f.slot = slot;
  f.offset = offset;
  f.limit = ws.entry_len;
  // Must precede subspan, whose offset may not exceed the size. On this path `length` keeps its
  // old value.
  if (offset >= entry.size()) {
    f.kind = FaultKind::sheet_past_entry;
    return f;
  }
  // Runs whatever ws.drawing says, since a decoded sheet can shape a later picture.
  const UnpackResult r = flagrun_unpack(entry.subspan(offset), dst);
  length = r.length;
  f.length = r.length;
  switch (r.status) {
    case UnpackStatus::ok: return kNoFault;
    case UnpackStatus::no_header: f.kind = FaultKind::sheet_cut_off; break;
    case UnpackStatus::too_large:
      f.kind = FaultKind::sheet_too_large;
      // Here the destination was too small, so its size replaces the entry length as the limit.
      f.limit = dst.size();
      break;
    case UnpackStatus::stream_ends: f.kind = FaultKind::sheet_stream_ends; break;
  }
  return f;
}

Fault take_palette(Workspace& ws, Bytes decoded, std::uint32_t length) {
  // The lower bound keeps the subtraction below from wrapping; a length of 1000 takes bytes 488 to
  // 999.
  if (length < kPaletteSize || length > decoded.size()) {
    Fault f = fault(FaultKind::palette_short);
    f.length = length;
    return f;
  }
  if (!ws.drawing) return kNoFault;
  std::memcpy(ws.palette.data(), decoded.data() + (length - kPaletteSize), kPaletteSize);
  return kNoFault;
}

Fault place_sheet(Workspace& ws, const SheetRect& rect) {
  // When drawing, a rectangle partly outside still leaves its fitting pixels on the canvas before
  // the fault is returned.
  const bool inside = ws.drawing ? blit_sheet(ws.sheet_buf, ws.canvas, ws.img_width, rect)
                                 : sheet_rect_inside(ws.sheet_buf.size(), ws.canvas.size(), ws.img_width, rect);
  if (inside) return kNoFault;
  Fault f = fault(FaultKind::rect_outside);
  f.rect = rect;
  return f;
}

void clear_canvas(Workspace& ws, std::uint64_t n) {
  std::fill_n(ws.canvas.begin(), std::min<std::uint64_t>(n, ws.canvas.size()), std::uint8_t{0});
}

std::optional<Picture> workspace_picture(const Workspace& ws) {
  // Signs are tested before the unsigned casts. Height 0 passes and gives an empty picture.
  if (ws.img_width <= 0 || ws.img_height < 0) return std::nullopt;
  const std::uint64_t n = std::uint64_t(ws.img_width) * std::uint64_t(ws.img_height);
  if (n > ws.canvas.size()) return std::nullopt;
  return Picture{ws.img_width, ws.img_height, Bytes(ws.canvas).first(n), Bytes(ws.palette)};
}

void finish_picture(Workspace& ws, Sink& sink, const PictureInfo& info, const Fault& why) {
  // Asked first, so a fault in an unwanted picture is passed over and not reported as a refusal.
  if (!sink.wanted(info.tag, info.number)) {
    sink.pass_over(info);
    return;
  }
  if (!why.ok()) {
    sink.refuse({info.tag, info.number, info.entry, why, info.layout, info.detail});
    return;
  }
  // A walk without faults can still end in refusal: 640 x 480 fills the 307,200-byte canvas
  // exactly, 640 x 481 does not fit.
  const auto picture = workspace_picture(ws);
  if (!picture) {
    Fault f = fault(FaultKind::picture_too_large);
    f.rect.width = ws.img_width;
    f.rect.height = ws.img_height;
    sink.refuse({info.tag, info.number, info.entry, f, info.layout, info.detail});
    return;
  }
  sink.save(*picture, info);
}

}  // namespace pak2bmp

/*
 * Reads one entry's fields and guards the machine's operations, so that a walk receives a Fault
 * where data does not fit. Ranges within the entry are checked here against the loaded bytes;
 * decoding and placing report their outcome through the machine's return value. The walk keeps the
 * first fault it cares about and gives it to finish. Unlike the workspace steps, nothing here
 * tests a drawing flag: once the checks pass, the operation goes to the machine.
 */
#include "convert/walk.hpp"

#include "convert/workspace.hpp"

namespace pak2bmp {

std::optional<std::uint32_t> slot_offset(Bytes entry, std::uint64_t position) { return le24(entry, position); }

std::optional<std::uint32_t> EntryWalk::u8(std::uint64_t at) {
  const auto v = u8_at(bytes_, at);
  // Noted after a successful read, so the machine is not told of a field beyond the loaded bytes.
  if (v) m_.field(at, 1);
  return v;
}

std::optional<std::uint32_t> EntryWalk::u24(std::uint64_t at) {
  const auto v = le24(bytes_, at);
  if (v) m_.field(at, 3);
  return v;
}

std::optional<std::uint32_t> EntryWalk::directory_length() {
  const auto len = u8(0);
  if (!len) m_.warn(j_, fault(FaultKind::directory_empty));
  return len;
}

Fault EntryWalk::slot_missing(std::uint64_t position) const {
  Fault f = fault(FaultKind::slot_past_entry);
  f.position = position;
  f.limit = bytes_.size();
  return f;
}

Fault EntryWalk::decode(const BlockRef& block, Buffer into, Piece piece, std::uint32_t& length, std::uint32_t slot) {
  Fault f;
  f.piece = piece;
  f.slot = slot;
  f.offset = block.offset;
  f.limit = bytes_.size();
  // Returns before the machine is asked to decode, leaving `length` as the caller had it.
  if (block.offset >= bytes_.size()) {
    f.kind = FaultKind::sheet_past_entry;
    return f;
  }
  const UnpackResult r = m_.decode(block, into);
  length = r.length;
  f.length = r.length;
  switch (r.status) {
    case UnpackStatus::ok: return kNoFault;
    case UnpackStatus::no_header: f.kind = FaultKind::sheet_cut_off; break;
    case UnpackStatus::too_large:
      f.kind = FaultKind::sheet_too_large;
      // The limit becomes the capacity of the buffer decoded into, as the entry's size is not what
      // was exceeded.
      f.limit = into == Buffer::sheet ? kSheetBufSize : kCanvasSize;
      break;
    case UnpackStatus::stream_ends: f.kind = FaultKind::sheet_stream_ends; break;
  }
  return f;
}

Fault EntryWalk::take_palette(Buffer buffer, std::uint32_t length) {
  const std::size_t room = buffer == Buffer::sheet ? kSheetBufSize : kCanvasSize;
  // A decoded block must hold a whole palette and cannot be longer than its buffer.
  if (length < kPaletteBytes || length > room) {
    Fault f = fault(FaultKind::palette_short);
    f.length = length;
    return f;
  }
  m_.palette_from_decoded(buffer, length);
  return kNoFault;
}

Fault EntryWalk::place(const SheetRect& rect) {
  if (m_.place(rect)) return kNoFault;
  Fault f = fault(FaultKind::rect_outside);
  f.rect = rect;
  return f;
}

Fault EntryWalk::block_picture(const BlockRef& block, std::int32_t w, std::int32_t h) {
  const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
  if (!has_bytes(bytes_, block.offset, kBlockExtra + pixels)) {
    Fault f = fault(FaultKind::block_past_entry);
    f.rect.width = w;
    f.rect.height = h;
    f.offset = block.offset;
    f.length = kBlockExtra + pixels;
    f.limit = bytes_.size();
    return f;
  }
  // The check above covers both transfers: at 256 x 240 it asks for 61,972 bytes, and the palette
  // runs from 61,460 to that same end.
  m_.size(w, h);
  m_.palette_from_block(block, block_palette_at(std::uint64_t(w), std::uint64_t(h)));
  m_.copy_to_canvas(block, kBlockHeader, pixels);
  return kNoFault;
}

}  // namespace pak2bmp

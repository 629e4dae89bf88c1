#pragma once
// Why a picture could not be made whole, or what is wrong with an entry, as
// a value: a kind and the numbers that go with it. The converters and the
// shared steps produce faults; the output layer words them once
// (output/wording.hpp). Which fields a kind fills is noted beside it.

#include <cstdint>

#include "imaging/blit.hpp"

namespace pak2bmp {

enum class FaultKind : std::uint8_t {
  none,

  // About an entry as a whole (warnings).
  entry_backwards,        // the entry ends (limit) before it begins (offset); nothing read
  entry_too_long,         // the entry is `length` bytes; only the first `limit` were read
  archive_ends_in_entry,  // only `length` of `limit` bytes from `offset` could be read
  directory_empty,        // the entry has no byte 0, so no directory length
  index_short,            // the index file gave `length` of its `limit` bytes

  // About one picture (refusals).
  slot_past_entry,          // the slot at byte `position` lies past the `limit` bytes loaded
  block_past_entry,         // a `rect.width` x `rect.height` block at `offset`, `length` bytes, past `limit`
  sheet_past_entry,         // `piece` at `offset` starts past the `limit` bytes loaded
  sheet_cut_off,            // `piece` at `offset`: its 4-byte head is cut off by the end (`limit`)
  sheet_too_large,          // `piece` at `offset` decodes to `length` bytes, more than `limit` of room
  sheet_stream_ends,        // `piece` at `offset` ran out of the `limit` bytes after `length` decoded
  palette_short,            // a decoded block of `length` bytes cannot hold a palette
  rect_outside,             // `rect` leaves the sheet buffer or the canvas
  picture_too_large,        // a `rect.width` x `rect.height` picture does not fit the canvas
  height_not_positive,      // a sheet-list sheet of `length` decoded bytes gives no rows
  half_past_entry,          // the half named at byte `position`, `length` bytes from `offset`, past `limit`
  half_palette_past_entry,  // the left half's palette at `offset` reaches past `limit`
  composed_over_refused,    // the second quarter picture lies over a refused first one
  header_empty,             // an ADV entry without bytes: no header
  header_past_entry,        // an ADV header (bytes 4 to 8) reaches past the `limit` bytes loaded
  record_count_past_entry,  // the record count at byte 10 lies past `limit`
  record_past_entry,        // sprite record `position` lies past `limit`
  palette_not_given,        // the palette comes from entry `position`, which gave none
  format_cannot_hold,       // the chosen file format cannot store a picture `rect.height` rows high
};

// The packed sheet (or picture) a decoding fault is about.
enum class Piece : std::uint8_t {
  none,
  composite_sheet,   // an ADV composite's sheet
  left_half_sheet,   // an ADV two-half entry's left sheet
  right_half_sheet,  // an ADV two-half entry's right sheet
  slot_sheet,        // the packed sheet of slot `slot` (ETC)
  packed_picture,    // an ETC packed picture
};

struct [[nodiscard]] Fault {
  FaultKind kind = FaultKind::none;
  Piece piece = Piece::none;
  std::uint32_t slot = 0;
  std::uint64_t position = 0;  // a byte of the entry, a record number or an entry number
  std::uint64_t offset = 0;    // where a block, sheet or palette starts in the entry
  std::uint64_t length = 0;    // bytes needed, decoded or read
  std::uint64_t limit = 0;     // bytes loaded for the entry, room in the buffer, bytes wanted
  SheetRect rect{};            // a rectangle, or a size in rect.width x rect.height

  explicit operator bool() const { return kind != FaultKind::none; }
  bool ok() const { return kind == FaultKind::none; }
};

inline constexpr Fault kNoFault{};

constexpr Fault fault(FaultKind kind) { return Fault{kind}; }

// The first fault among a picture's steps. The steps after a fault still run
// where they can, so that the workspace moves on as it would for an intact
// picture (a later sheet shorter than its placement shows what is behind it).
struct FirstFault {
  Fault first{};
  void note(const Fault& f) {
    if (first.ok() && !f.ok()) first = f;
  }
  bool ok() const { return first.ok(); }
};

}  // namespace pak2bmp

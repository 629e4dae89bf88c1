/*
 * Turns a fault into a phrase chosen by its kind, with the numbers taken from its fields. What
 * offset, length, limit and position mean depends on the kind, so a new case must agree with the
 * code that fills in the fault. The phrase has no final newline, because the callers set it into a
 * line of their own.
 */
#include "output/wording.hpp"

#include "base/text.hpp"
#include "convert/adv.hpp"

namespace pak2bmp {

namespace {

// Two overloads, unsigned for offsets and byte counts, signed for rectangle fields. An argument of
// another integer type may be ambiguous or take the signed one.
std::string num(std::uint64_t v) { return std::to_string(v); }
std::string num(std::int32_t v) { return std::to_string(v); }

std::string loaded(std::uint64_t n) { return num(n) + " bytes loaded for the entry"; }

std::string piece_name(const Fault& f) {
  switch (f.piece) {
    case Piece::composite_sheet: return "its packed sheet";
    case Piece::left_half_sheet: return "its left half's packed sheet";
    case Piece::right_half_sheet: return "its right half's packed sheet";
    // The braces select the unsigned overload, and would not compile if the slot were a signed
    // variable.
    case Piece::slot_sheet: return "the packed sheet of slot " + num(std::uint64_t{f.slot});
    case Piece::packed_picture: return "the packed picture";
    // Leaves the switch for the general name below, which also serves a value without a case.
    case Piece::none: break;
  }
  return "the packed sheet";
}

// Signed on purpose of the type: a width of -8 with a height of 16 reads "-8x16", not a huge
// number.
std::string size(const SheetRect& r) { return num(r.width) + "x" + num(r.height); }

}  // namespace

std::string describe(const Fault& f) {
  switch (f.kind) {
    case FaultKind::none: return "no fault";
    case FaultKind::entry_backwards:
      return "the index ends the entry (at " + num(f.limit) + ") before it begins (at " + num(f.offset) +
             "); nothing was read";
    case FaultKind::entry_too_long:
      // Here length is the entry's full size and limit the part that was read.
      return "the entry is " + num(f.length) + " bytes long; only its first " + num(f.limit) + " were read";
    case FaultKind::archive_ends_in_entry:
      // The other way round from the case above: length is what could be read, limit what was
      // expected.
      return "the archive ends inside the entry: " + num(f.length) + " of " + num(f.limit) + " bytes from offset " +
             num(f.offset) + " could be read";
    case FaultKind::directory_empty: return "the entry is empty, so its directory cannot be read; no pictures";
    case FaultKind::index_short:
      return "only " + num(f.length) + " of " + num(f.limit) + " bytes could be read; the missing offsets count as 0";
    case FaultKind::slot_past_entry:
      return "its slot at byte " + num(f.position) + " lies past the " + loaded(f.limit);
    case FaultKind::block_past_entry:
      return "its " + size(f.rect) + " image block at " + hex(f.offset) + " (" + num(f.length) +
             " bytes) reaches past the " + loaded(f.limit);
    case FaultKind::sheet_past_entry: return piece_name(f) + " at " + hex(f.offset) + " lies past the " + loaded(f.limit);
    case FaultKind::sheet_cut_off:
      return piece_name(f) + " at " + hex(f.offset) + " is cut off by the end of the " + loaded(f.limit);
    case FaultKind::sheet_too_large:
      // Length is the decoded size and limit the room for it, so no loaded byte count appears
      // here.
      return piece_name(f) + " at " + hex(f.offset) + " decodes to " + num(f.length) + " bytes, more than the " +
             num(f.limit) + " bytes of room";
    case FaultKind::sheet_stream_ends:
      // Length counts the bytes decoded, while limit is again the bytes loaded.
      return piece_name(f) + " at " + hex(f.offset) + " (" + num(f.length) + " bytes decoded) runs past the end of the " +
             loaded(f.limit);
    case FaultKind::palette_short:
      return "its decoded block of " + num(f.length) + " bytes is too short to hold a 512-byte palette";
    case FaultKind::rect_outside:
      return "a " + size(f.rect) + " rectangle from (" + num(f.rect.src_x) + "," + num(f.rect.src_y) +
             ") of the sheet to (" + num(f.rect.dst_x) + "," + num(f.rect.dst_y) +
             ") leaves the sheet buffer or the canvas";
    case FaultKind::picture_too_large: return "a " + size(f.rect) + " picture does not fit the canvas";
    case FaultKind::height_not_positive:
      return "its sheet decodes to " + num(f.length) + " bytes, which gives a height 0 or less";
    case FaultKind::half_past_entry:
      return "the half named at byte " + num(f.position) + " (" + num(f.length) + " bytes from offset " +
             num(f.offset) + ") reaches past the " + loaded(f.limit);
    case FaultKind::half_palette_past_entry:
      return "the left half's palette at offset " + num(f.offset) + " reaches past the " + loaded(f.limit);
    case FaultKind::composed_over_refused: return "it is composed over the refused first picture";
    case FaultKind::header_empty: return "the entry is empty, so its header cannot be read";
    case FaultKind::header_past_entry: return "its header (bytes 4 to 8) reaches past the " + loaded(f.limit);
    case FaultKind::record_count_past_entry:
      return "its record count at byte 10 lies past the " + loaded(f.limit);
    case FaultKind::record_past_entry: {
      // Position is the record's number, not a byte offset; adv_record_at() turns it into the
      // first byte. The range includes its last byte, hence the - 1: a record of 8 bytes starting
      // at 100 would read "bytes 100 to 107". The case has its own braces because later case
      // labels may not jump past the initialised variable.
      const std::uint64_t first = adv_record_at(f.position);
      return "its sprite record " + num(f.position) + " (bytes " + num(first) + " to " +
             num(first + kAdvRecordBytes - 1) + ") lies past the " + loaded(f.limit);
    }
    case FaultKind::palette_not_given:
      // Position is an entry number in this case.
      return "its palette comes from entry " + num(f.position) + ", which could not give one";
    case FaultKind::format_cannot_hold:
      // format_refusal() puts the picture's size into rect, so a height of 0 gives "a picture 0
      // rows high".
      return "a picture " + num(f.rect.height) + " rows high cannot be stored as PNG";
  }
  return "an unknown fault";
}

}  // namespace pak2bmp

/*
 * Pins the exact English that describe() gives for a Fault, one table row per situation, by
 * comparing whole sentences. Each row builds a Fault from its kind, fills in the numbers its
 * sentence quotes and pairs it with the expected text. The rows share nothing and no archive is
 * read, so a row can be added or changed alone. The expected texts carry no archive name, entry
 * number or closing newline, because the sinks put those around the sentence.
 */
#include "output/wording.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pak2bmp {
namespace {

// Each kind of fault in words, as users read it after "... not written: ".
TEST(Wording, EveryKind) {
  // The fill parameter is auto because each lambda passed in has a type of its own. Building
  // through one helper lets a row set only the fields its sentence needs; the others stay as
  // fault() left them.
  const auto make = [](FaultKind kind, auto fill) {
    Fault f = fault(kind);
    fill(f);
    return f;
  };
  // For kinds whose sentence quotes no number from the fault, such as an empty entry.
  const auto none = [](Fault&) {};
  struct Case {
    Fault fault;
    // The whole sentence, so a change of wording, punctuation or number base in describe() must be
    // made here too.
    const char* text;
  };
  // The same field plays different parts by kind. In entry_too_long, length is the full size and
  // limit what was read; in archive_ends_in_entry and index_short, length is what was read and
  // limit what was wanted. The base differs too: a block or packed sheet offset is in hexadecimal
  // (0x10000), while index, archive and half offsets are decimal (99, 61468). For the sheet kinds,
  // piece picks the noun, so sheet_past_entry has two rows. The rectangle uses six different
  // values, 1 to 6, so that swapped fields show: target (1,2), source (3,4), size 5x6.
  const Case cases[] = {
      {make(FaultKind::entry_backwards, [](Fault& f) { f.offset = 40; f.limit = 12; }),
       "the index ends the entry (at 12) before it begins (at 40); nothing was read"},
      {make(FaultKind::entry_too_long, [](Fault& f) { f.length = 900000; f.limit = 868352; }),
       "the entry is 900000 bytes long; only its first 868352 were read"},
      {make(FaultKind::archive_ends_in_entry, [](Fault& f) { f.length = 10; f.limit = 20; f.offset = 99; }),
       "the archive ends inside the entry: 10 of 20 bytes from offset 99 could be read"},
      {make(FaultKind::directory_empty, none), "the entry is empty, so its directory cannot be read; no pictures"},
      {make(FaultKind::index_short, [](Fault& f) { f.length = 5400; f.limit = 5608; }),
       "only 5400 of 5608 bytes could be read; the missing offsets count as 0"},
      {make(FaultKind::slot_past_entry, [](Fault& f) { f.position = 8; f.limit = 6; }),
       "its slot at byte 8 lies past the 6 bytes loaded for the entry"},
      {make(FaultKind::block_past_entry,
            [](Fault& f) { f.rect.width = 320; f.rect.height = 240; f.offset = 0xFFFFFF; f.length = 77332; f.limit = 100; }),
       "its 320x240 image block at 0xFFFFFF (77332 bytes) reaches past the 100 bytes loaded for the entry"},
      {make(FaultKind::sheet_past_entry,
            [](Fault& f) { f.piece = Piece::slot_sheet; f.slot = 3; f.offset = 0x10000; f.limit = 50; }),
       "the packed sheet of slot 3 at 0x10000 lies past the 50 bytes loaded for the entry"},
      {make(FaultKind::sheet_cut_off, [](Fault& f) { f.piece = Piece::left_half_sheet; f.offset = 8; f.limit = 9; }),
       "its left half's packed sheet at 0x8 is cut off by the end of the 9 bytes loaded for the entry"},
      {make(FaultKind::sheet_too_large,
            [](Fault& f) { f.piece = Piece::packed_picture; f.offset = 4; f.length = 307201; f.limit = 307200; }),
       "the packed picture at 0x4 decodes to 307201 bytes, more than the 307200 bytes of room"},
      {make(FaultKind::sheet_stream_ends,
            [](Fault& f) { f.piece = Piece::right_half_sheet; f.offset = 0x20; f.length = 800; f.limit = 300; }),
       "its right half's packed sheet at 0x20 (800 bytes decoded) runs past the end of the 300 bytes loaded for the entry"},
      {make(FaultKind::sheet_past_entry, [](Fault& f) { f.piece = Piece::composite_sheet; f.offset = 0xFFFFFF; f.limit = 5; }),
       "its packed sheet at 0xFFFFFF lies past the 5 bytes loaded for the entry"},
      {make(FaultKind::palette_short, [](Fault& f) { f.length = 100; }),
       "its decoded block of 100 bytes is too short to hold a 512-byte palette"},
      {make(FaultKind::rect_outside, [](Fault& f) { f.rect = {1, 2, 3, 4, 5, 6}; }),
       "a 5x6 rectangle from (3,4) of the sheet to (1,2) leaves the sheet buffer or the canvas"},
      {make(FaultKind::picture_too_large, [](Fault& f) { f.rect.width = 640; f.rect.height = 480; }),
       "a 640x480 picture does not fit the canvas"},
      {make(FaultKind::height_not_positive, [](Fault& f) { f.length = 785; }),
       "its sheet decodes to 785 bytes, which gives a height 0 or less"},
      {make(FaultKind::half_past_entry, [](Fault& f) { f.position = 4; f.offset = 16; f.length = 61452; f.limit = 200; }),
       "the half named at byte 4 (61452 bytes from offset 16) reaches past the 200 bytes loaded for the entry"},
      {make(FaultKind::half_palette_past_entry, [](Fault& f) { f.offset = 61468; f.limit = 61900; }),
       "the left half's palette at offset 61468 reaches past the 61900 bytes loaded for the entry"},
      {make(FaultKind::composed_over_refused, none), "it is composed over the refused first picture"},
      {make(FaultKind::header_empty, none), "the entry is empty, so its header cannot be read"},
      {make(FaultKind::header_past_entry, [](Fault& f) { f.limit = 6; }),
       "its header (bytes 4 to 8) reaches past the 6 bytes loaded for the entry"},
      {make(FaultKind::record_count_past_entry, [](Fault& f) { f.limit = 10; }),
       "its record count at byte 10 lies past the 10 bytes loaded for the entry"},
      {make(FaultKind::record_past_entry, [](Fault& f) { f.position = 2; f.limit = 40; }),
       "its sprite record 2 (bytes 46 to 51) lies past the 40 bytes loaded for the entry"},
      {make(FaultKind::palette_not_given, [](Fault& f) { f.position = 792; }),
       "its palette comes from entry 792, which could not give one"},
      {make(FaultKind::format_cannot_hold, [](Fault& f) { f.rect.height = 0; }),
       "a picture 0 rows high cannot be stored as PNG"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each sentence that differs, and the
  // printed texts tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(describe(c.fault), c.text);
}

}  // namespace
}  // namespace pak2bmp

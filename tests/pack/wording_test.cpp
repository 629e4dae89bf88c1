// The repack's values in words, each once: every kind of refusal as users
// read it after "refused: ", every reason a file is passed over, what an
// applied edit says it changed, and the rounding warning. The other tests
// match kinds and fields; this is where the English is pinned.

#include "pack/wording.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

namespace pak2bmp::pack {
namespace {

// Each case starts from refusal(kind) and sets just the fields its sentence needs, so the texts
// also pin what the remaining fields default to. Kinds listed more than once cover singular
// against plural and the parts of a sentence that come and go with a field. A new kind of refusal
// needs a row here, since nothing in the loop notices one that is absent.
TEST(RepackWording, EveryRefusal) {
  // The kind is set first and the fields after it, on a copy returned by value, so no case can see
  // what another one filled in.
  const auto make = [](RefusalKind kind, const std::function<void(EditRefusal&)>& fill) {
    EditRefusal r = refusal(kind);
    fill(r);
    return r;
  };
  // For kinds whose sentence takes nothing from the fields.
  const auto none = [](EditRefusal&) {};
  struct Case {
    EditRefusal refusal;
    const char* text;
  };
  const Case cases[] = {
      {make(RefusalKind::unreadable, [](EditRefusal& r) { r.read.fault = ReadFault::truncated; }),
       "the file is cut short"},
      {make(RefusalKind::read_failed, [](EditRefusal& r) { r.failure.error = EACCES; }),
       "it cannot be read: Permission denied"},
      {make(RefusalKind::read_failed, [](EditRefusal& r) { r.failure.kind = "a FIFO"; }),
       "it cannot be read: Not a regular file (a FIFO)"},
      {make(RefusalKind::file_too_large, [](EditRefusal& r) { r.limit = 16777216; }),
       "the file has 16777216 bytes, more than any edited picture needs"},
      {make(RefusalKind::size_differs,
            [](EditRefusal& r) {
              // Four different numbers, so that swapping width with height, or the edit with the
              // picture, would change the text.
              r.edit_width = 8;
              r.edit_height = 600;
              r.width = 320;
              r.height = 240;
            }),
       "it is 8x600, but the picture is 320x240"},
      {make(RefusalKind::original_refused, none), "the game's own picture could not be made (its entry is damaged)"},
      {make(RefusalKind::given_twice, [](EditRefusal& r) { r.other = "adv004.png"; }),
       "adv004.png names the same picture"},
      {make(RefusalKind::colours_missing,
            [](EditRefusal& r) {
              // free_entries stays unset and reads as 0, which takes the plural "entries". The
              // colour 0x0A0B0C must keep the leading zero of each byte and come out as #0A0B0C.
              r.count = 2;
              r.colour = 0x0A0B0C;
              r.x = 3;
              r.y = 4;
            }),
       "2 colours are not in the picture's palette, which had 0 free entries to take them, for example #0A0B0C at "
       "(3,4) (--nearest maps each to the nearest colour)"},
      {make(RefusalKind::colours_missing,
            [](EditRefusal& r) {
              // Both nouns follow their own count: 1 gives "1 colour is" and "1 free entry", where
              // the case above has "2 colours are" and "0 free entries". The colour is left at its
              // default and prints as #000000.
              r.count = 1;
              r.free_entries = 1;
              // The point (0,0) is a real pixel and has to be set by hand: a point left unset
              // drops the example, as the second pixel_conflict case below shows.
              r.x = 0;
              r.y = 0;
            }),
       "1 colour is not in the picture's palette, which had 1 free entry to take them, for example #000000 at (0,0) "
       "(--nearest maps each to the nearest colour)"},
      {make(RefusalKind::size_not_allowed,
            [](EditRefusal& r) {
              // Only the width breaks the rule (12 is no multiple of 8, 16 is), yet the sentence
              // states the whole rule and does not say which side is wrong.
              r.edit_width = 12;
              r.edit_height = 16;
            }),
       "it is 12x16, but a composite picture's sides are multiples of 8 from 8 to 512"},
      {make(RefusalKind::sheet_full,
            [](EditRefusal& r) {
              // 262144 is 512 x 512, the pixel count of the largest sides the sentence above
              // allows, so this is a full picture with no pixel of value 0.
              r.count = 262144;
              r.length = 262144;
              r.limit = 130560;
            }),
       "rebuilt, its 262144 pixels that are not 0 need 262144 sheet bytes, more than the 130560 its sprite records "
       "can reach"},
      {make(RefusalKind::out_of_reach,
            [](EditRefusal& r) {
              // One coordinate in the last two columns or rows is enough: x is 510 here while y is
              // only 3.
              r.count = 2;
              r.x = 510;
              r.y = 3;
            }),
       "2 pixels lie where no sprite record reaches (columns and rows 510 and 511), for example (510,3)"},
      {make(RefusalKind::out_of_reach,
            [](EditRefusal& r) {
              // The same kind as above, but naming another picture turns the sentence round: the
              // pixel out of reach is then in that picture, not in the edited one. The number 793
              // does not appear in the text, which shows the name alone.
              r.count = 1;
              r.x = 511;
              r.y = 0;
              r.other_picture = 793;
              r.other = "ADV319.BMP";
            }),
       "it would change ADV319.BMP, which takes its palette from the same bytes and, rebuilt with a palette of its "
       "own, would have 1 pixel where no sprite record reaches (columns and rows 510 and 511), for example (511,0)"},
      {make(RefusalKind::outside_rectangles,
            [](EditRefusal& r) {
              r.count = 1;
              r.x = 0;
              r.y = 7;
            }),
       "1 changed pixel lies outside every sprite rectangle, for example (0,7)"},
      {make(RefusalKind::nothing_holds, [](EditRefusal& r) { r.count = 5; }),
       "5 changed pixels show sheet bytes that no block holds"},
      {make(RefusalKind::pixel_conflict,
            [](EditRefusal& r) {
              // With 3 pixels the verb is "need" and the example follows. The next case has 1
              // pixel and no point, so it says "needs" and ends before "for example".
              r.count = 3;
              r.x = 10;
              r.y = 2;
            }),
       "3 pixels of the picture need other values from sheet bytes that other pixels show, for example (10,2)"},
      {make(RefusalKind::pixel_conflict, [](EditRefusal& r) { r.count = 1; }),
       "1 pixel of the picture needs other values from sheet bytes that other pixels show"},
      {make(RefusalKind::palette_conflict, [](EditRefusal& r) { r.word = 200; }),
       "colour word 200 lies in bytes that the picture also shows as pixels"},
      {make(RefusalKind::disturbs, [](EditRefusal& r) { r.other = "ADV00E.BMP"; }),
       "it would change ADV00E.BMP, which shows some of the same bytes"},
      {make(RefusalKind::disturbs,
            [](EditRefusal& r) {
              // The sharing value picks the clause after the name; the case above leaves it at its
              // default and gets "shows some of the same bytes". The name is printed as it is
              // given, here in lower case.
              r.other = "adv318.bmp";
              r.sharing = Sharing::palette;
            }),
       "it would change adv318.bmp, which takes its palette from the same bytes"},
      {make(RefusalKind::disturbs,
            [](EditRefusal& r) {
              r.other = "ADV015.PNG";
              r.sharing = Sharing::behind_sheet;
            }),
       "it would change ADV015.PNG, which reads these sheet bytes behind the end of its own sheet"},
      {make(RefusalKind::entry_too_large,
            [](EditRefusal& r) {
              r.entry = 5;
              r.length = 900000;
              r.limit = 868352;
            }),
       "entry 5 would grow to 900000 bytes, more than the 868352 bytes an entry may have"},
      {make(RefusalKind::entry_shared,
            [](EditRefusal& r) {
              r.entry = 1;
              r.other_entry = 3;
            }),
       "the bytes of entry 1 are shared with entry 3"},
      {make(RefusalKind::entry_damaged,
            [](EditRefusal& r) {
              // What was loaded comes before the full length: 100 of 110.
              r.entry = 811;
              r.loaded = 100;
              r.length = 110;
            }),
       "entry 811 did not load whole (100 of 110 bytes)"},
      {make(RefusalKind::entry_may_not_grow, [](EditRefusal& r) { r.entry = 5; }),
       "entry 5 would grow, but it holds a picture that could not be made, which more bytes could change"},
      {make(RefusalKind::index_short, none), "INDEX.PAK is too short to hold the archive's whole table"},
      {make(RefusalKind::cannot_place, [](EditRefusal& r) { r.entry = 9; }),
       "a block of entry 9 that cannot move overlaps bytes other pictures read"},
      {make(RefusalKind::verification, [](EditRefusal& r) { r.other = "ETC05A.BMP"; }),
       "converting the repacked archive did not give ETC05A.BMP as expected"},
  };
  // EXPECT rather than ASSERT lets one run show every sentence that differs. The kind is cast to a
  // number for the failure message, where it helps to find the row.
  for (const Case& c : cases) EXPECT_EQ(describe(c.refusal), c.text) << static_cast<int>(c.refusal.kind);
}

// The same sentences reach users through a refusal of kind unreadable, as the first case of the
// test above shows. Which of value and detail is printed depends on the fault: bad_header shows
// both, corrupt shows the detail alone and drops the brackets when there is none.
TEST(RepackWording, WhatTheReadersFound) {
  const auto error = [](ReadFault fault, std::uint64_t value = 0, std::string detail = {}) {
    ReadError e;
    e.fault = fault;
    e.value = value;
    e.detail = std::move(detail);
    return e;
  };
  // The one fault here whose text names a pixel, so its point is set apart from the helper, which
  // takes none.
  ReadError beyond = error(ReadFault::index_beyond_palette, 17);
  beyond.x = 2;
  beyond.y = 9;
  struct Case {
    ReadError error;
    const char* text;
  };
  const Case cases[] = {
      {error(ReadFault::unknown_format), "it is neither a BMP nor a PNG file"},
      {error(ReadFault::truncated), "the file is cut short"},
      {error(ReadFault::bad_header, 0, "width"), "its header is damaged (width 0)"},
      {error(ReadFault::unsupported, 16, "bits per pixel"),
       "it is of a kind this program does not read (bits per pixel 16)"},
      {error(ReadFault::too_large, 400000), "it has 400000 pixels, more than any picture of the game"},
      {error(ReadFault::bad_palette, 300), "its palette has 300 entries, more than its pixels can use"},
      {beyond, "pixel (2,9) uses palette index 17, beyond the file's palette"},
      {error(ReadFault::corrupt), "its image data is damaged"},
      {error(ReadFault::corrupt, 0, "incorrect data check"), "its image data is damaged (incorrect data check)"},
      {error(ReadFault::no_png_support), "this build cannot read PNG files (it was built without libpng)"},
      {error(ReadFault::out_of_memory), "there is not enough memory to read it"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.error), c.text) << static_cast<int>(c.error.fault);
}

// A known type is named whether or not a link led to it, so a link to a folder reads as a folder.
// With an unknown type the error decides: ENOENT on a link is a link to nothing, while ELOOP and
// EACCES give the system's own reason, whose words come from the C library.
TEST(RepackWording, FilesPassedOver) {
  const auto file = [](platform::FileType type, int error = 0, bool link = false) {
    return PassOver{PassKind::not_a_file, platform::FileStatus{type, error, link}};
  };
  struct Case {
    PassOver passed_over;
    const char* text;
  };
  const Case cases[] = {
      {PassOver{}, "not a picture of this game; ignored"},
      {file(platform::FileType::fifo), "passed over: it is a FIFO, not a file"},
      {file(platform::FileType::device), "passed over: it is a device, not a file"},
      {file(platform::FileType::socket), "passed over: it is a socket, not a file"},
      {file(platform::FileType::folder, 0, true), "passed over: it is a folder, not a file"},
      {file(platform::FileType::unknown, ENOENT, true), "passed over: it is a link to nothing"},
      {file(platform::FileType::unknown, ELOOP, true),
       "passed over: it cannot be looked at: Too many levels of symbolic links"},
      {file(platform::FileType::unknown, EACCES), "passed over: it cannot be looked at: Permission denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.passed_over), c.text);
}

// The outcome picks the form of the line, and for an applied edit the counts build the rest: a
// count of zero adds no part, and the parts are joined by semicolons.
TEST(RepackWording, WhatAnEditChanged) {
  // Taking the counts by value lets each check name just the ones it needs and leave the others at
  // zero. Designated initialisers must keep the order in which the fields are declared.
  const auto applied = [](EditCounts counts) {
    EditReport r;
    r.outcome = EditOutcome::applied;
    r.counts = counts;
    return describe(r);
  };
  // Each count stands alone; the pixels moved to the nearest colour are
  // said as some of those changed.
  EXPECT_EQ(applied({}), "unchanged");
  // Rounding alone does not count as a change: the outcome is applied, yet the line says
  // "unchanged" and gives the rounding as a note.
  EXPECT_EQ(applied({.rounded = 2}), "unchanged (2 colours rounded to the 5 bits per channel the archive stores)");
  EXPECT_EQ(applied({.pixels = 1}), "applied (1 pixel changed)");
  EXPECT_EQ(applied({.words = 1}), "applied (1 colour word changed)");
  EXPECT_EQ(applied({.pixels = 76725, .words = 63}), "applied (76725 pixels changed; 63 colour words changed)");
  EXPECT_EQ(applied({.pixels = 2, .copies = 1}), "applied (2 pixels changed; own copy of 1 block)");
  // When moved equals pixels (1 and 1) the text says "to the nearest colour" without a number;
  // below, 2 of 5 are counted out as "2 of them".
  EXPECT_EQ(applied({.pixels = 1, .moved = 1}), "applied (1 pixel changed, to the nearest colour)");
  // All counts at once pin the order of the parts, which is not that of the fields: rebuilt
  // entries are said before copied blocks.
  EXPECT_EQ(applied({.pixels = 5, .words = 1, .copies = 3, .rebuilt = 2, .moved = 2, .rounded = 1}),
            "applied (5 pixels changed, 2 of them to the nearest colour; 1 colour word changed; 2 entries rebuilt; "
            "own copy of 3 blocks; 1 colour rounded to the 5 bits per channel the archive stores)");
  EXPECT_EQ(applied({.pixels = 9, .rebuilt = 1}), "applied (9 pixels changed; 1 entry rebuilt)");

  // The refusal's own sentence follows "refused: " unaltered, and no counts are added.
  EditReport refused;
  refused.outcome = EditOutcome::refused;
  refused.refusal = refusal(RefusalKind::index_short);
  EXPECT_EQ(describe(refused), "refused: INDEX.PAK is too short to hold the archive's whole table");
  // No reason is set, so the default one speaks, with the same text as PassOver{} in the test
  // above and no prefix for the outcome.
  EditReport passed;
  passed.outcome = EditOutcome::passed_over;
  EXPECT_EQ(describe(passed), "not a picture of this game; ignored");
}

}  // namespace
}  // namespace pak2bmp::pack

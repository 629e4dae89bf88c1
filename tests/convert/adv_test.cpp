/*
 * Runs the ADV conversion over archives built in memory and checks what it hands to its sink. A
 * test starts from a full set of small valid entries, swaps in the few it cares about, converts
 * them all in one walk and looks up pictures, refusals and countdowns in the returned recording.
 * Entries of one walk share a workspace, so a picture may depend on earlier entries: a sheet's
 * leftover bytes can show through, and entry 793 can be written with the palette taken at 792. The
 * tests pin down which of that state must carry over and which must not, along with sizes, draw
 * order and fault kinds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "convert/drawing.hpp"
#include "convert/adv.hpp"
#include "convert/schedule.hpp"
#include "convert/index.hpp"
#include "support/entry_fixture.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp {
namespace {

using test::composite;
using test::kBlank;
using test::palette_of;
using test::put_le24;
using test::RecordingSink;
using test::Rec;
using test::SavedPicture;
using test::sheet;
using test::two_half;
using Buf = std::vector<std::uint8_t>;
using PixelFn = test::PixelFn;

Buf pack(const Buf& decoded) { return test::flagrun_pack(decoded); }

// With no records and a sheet of no rows, the entry carries little more than a palette, so the
// seed is what tells one such picture from another.
Buf minimal(int seed) { return composite({}, sheet(0, kBlank, seed)); }

std::vector<Buf> default_entries() {
  std::vector<Buf> entries;
  // The entry's index is its palette seed, so a picture's palette shows which entry supplied it;
  // the checks on neighbouring entries, such as palette_of(794), rest on this.
  for (int i = 0; i < kAdvSchedule.entries; ++i) entries.push_back(minimal(i));
  return entries;
}

// A new Workspace is made on every call, so state carries between the entries of one run but not
// from one run to the next. The sink is returned by value and outlives the workspace.
RecordingSink run(const std::vector<Buf>& entries) {
  Workspace ws;
  test::load_archive(ws, kAdvSchedule.table_start, kAdvSchedule.entries, entries);
  RecordingSink sink;
  convert(ws, sink, kAdvSchedule);
  return sink;
}

// Searches by picture number, not by position, since a refused entry leaves no picture and shifts
// those after it. Returns null when the number was not saved. The pointer leads into the sink's
// own list, so the sink must outlive it.
const SavedPicture* picture(const RecordingSink& sink, int number) {
  for (const SavedPicture& p : sink.pictures) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

std::uint8_t at(const SavedPicture& p, int x, int y) {
  // Pixels lie row after row without padding: at width 16, pixel (3, 2) is byte 2 * 16 + 3 = 35.
  // Nothing is range checked, so callers establish the width and height first.
  return p.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)];
}

bool all_zero(const SavedPicture& p) {
  // Also true for a picture without pixels, so a check of the size is what proves that something
  // blank was really drawn.
  return std::all_of(p.pixels.begin(), p.pixels.end(), [](std::uint8_t v) { return v == 0; });
}

// The fixture packer reproduces the worked example of the coding: ten bytes
// 00 00 7F 7F 7F 7F 7F 7F 01 02 pack into 0A 00 00 00 20 7F C0 01 02.
TEST(AdvFixtures, PackerMatchesWorkedExample) {
  // The first four packed bytes give the decoded length, low byte first: 0A 00 00 00 is 10. Tests
  // below rely on this when they choose a length for its lowest byte or write a stream's length by
  // hand.
  EXPECT_EQ(pack({0x00, 0x00, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x01, 0x02}),
            (Buf{0x0A, 0x00, 0x00, 0x00, 0x20, 0x7F, 0xC0, 0x01, 0x02}));
}

TEST(AdvConvert, CountsDownAndNamesEveryPictureByEntry) {
  const RecordingSink sink = run(default_entries());
  ASSERT_EQ(sink.countdowns.size(), 812u);
  // One countdown comes per entry and gives the entries still to go, so it starts at 811 and ends
  // at 0.
  for (int i = 0; i < 812; ++i) EXPECT_EQ(sink.countdowns[static_cast<std::size_t>(i)], 811 - i);
  EXPECT_EQ(sink.countdown_digits, 3);
  EXPECT_TRUE(sink.refusals.empty());
  EXPECT_TRUE(sink.warnings.empty());
  ASSERT_EQ(sink.pictures.size(), 812u);
  for (int i = 0; i < 812; ++i) {
    const SavedPicture& p = sink.pictures[static_cast<std::size_t>(i)];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.number, i);
    EXPECT_EQ(p.entry, i);
    EXPECT_EQ(p.layout, "composite");
    // No records: an 8 x 8 picture of index 0 in its own sheet's colours.
    EXPECT_EQ(p.width, 8);
    EXPECT_EQ(p.height, 8);
    EXPECT_TRUE(all_zero(p));
    EXPECT_EQ(p.palette, palette_of(i));
  }
  // The name holds the picture number as three upper-case hex digits: 10 is 00A, 793 is 319 and
  // 811 is 32B.
  EXPECT_EQ(sink.pictures[0].name, "ADV000.BMP");
  EXPECT_EQ(sink.pictures[10].name, "ADV00A.BMP");
  EXPECT_EQ(sink.pictures[793].name, "ADV319.BMP");
  EXPECT_EQ(sink.pictures[811].name, "ADV32B.BMP");
}

// Each side is the largest offset plus extent over all records, rounded up to a multiple of 8 and
// at least 8. The record at 3,5 of 10x20 reaches 13 and 25, giving 16 x 32. A record with a zero
// side still counts: 100 + 0 gives 104 and 50 + 0 gives 56.
TEST(AdvConvert, CompositeSizeRule) {
  struct Case {
    const char* name;
    std::vector<Rec> recs;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"no records", {}, 8, 8},
      {"one record at 3,5 of 10x20", {{3, 5, 10, 20, 0, 0}}, 16, 32},
      {"x 255 + width 255 = 510", {{255, 0, 255, 1, 0, 0}}, 512, 8},
      {"sums 64 and 240 stay", {{0, 0, 64, 1, 0, 0}, {0, 0, 1, 240, 0, 0}}, 64, 240},
      {"width/height 0 count but draw nothing", {{100, 0, 0, 10, 0, 0}, {0, 50, 20, 0, 0, 0}}, 104, 56},
      {"largest records", {{255, 255, 255, 255, 255, 255}}, 512, 512},
  };
  std::vector<Buf> entries = default_entries();
  const PixelFn solid = [](int, int) { return std::uint8_t{9}; };
  // Case k becomes entry k, so the picture number doubles as the index into the cases. The sheet
  // is solid 9, so a 0 in the result can only be a place no record drew on.
  for (std::size_t k = 0; k < cases.size(); ++k) entries[k] = composite(cases[k].recs, sheet(256, solid, 40));
  const RecordingSink sink = run(entries);
  EXPECT_TRUE(sink.refusals.empty());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const SavedPicture* p = picture(sink, static_cast<int>(k));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, cases[k].width);
    EXPECT_EQ(p->height, cases[k].height);
    EXPECT_EQ(p->palette, palette_of(40));
  }
  EXPECT_TRUE(all_zero(*picture(sink, 0)));
  EXPECT_TRUE(all_zero(*picture(sink, 4)));
  // 64 x 240: the two records cover row 0 and column 0 only.
  const SavedPicture& tall = *picture(sink, 3);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(at(tall, x, y), (x == 0 || y == 0) ? 9 : 0) << x << "," << y;
  }
}

TEST(AdvConvert, CompositeRecordPixelsAreExact) {
  // Sheet pixel (x, y) = 1 + (x + 3y) mod 250, never 0.
  const PixelFn f = [](int x, int y) { return static_cast<std::uint8_t>(1 + (x + 3 * y) % 250); };
  std::vector<Buf> entries = default_entries();
  entries[7] = composite({{3, 5, 10, 20, 4, 6}}, sheet(40, f, 77));
  const RecordingSink sink = run(entries);
  const SavedPicture* p = picture(sink, 7);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->width, 16);
  ASSERT_EQ(p->height, 32);
  EXPECT_EQ(p->palette, palette_of(77));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The record covers 3 to 3 + 10 - 1 = 12 across and 5 to 5 + 20 - 1 = 24 down. Its first
      // pixel (3, 5) comes from sheet pixel (4, 6), which is 1 + (4 + 18) = 23.
      const bool inside = x >= 3 && x <= 12 && y >= 5 && y <= 24;
      const std::uint8_t want = inside ? f(4 + x - 3, 6 + y - 5) : 0;
      ASSERT_EQ(at(*p, x, y), want) << x << "," << y;
    }
  }
}

TEST(AdvConvert, LaterRecordsDrawOverEarlierOnesExceptIndexZero) {
  // Sheet row 0: 7 7 7 7; row 1: 9 0 9 0.
  const PixelFn f = [](int x, int y) -> std::uint8_t {
    if (x >= 4) return 0;
    if (y == 0) return 7;
    if (y == 1) return (x % 2 == 0) ? 9 : 0;
    return 0;
  };
  std::vector<Buf> entries = default_entries();
  // Both entries use the same two records in opposite order. Here 9 0 9 0 goes over 7 7 7 7 and
  // the zeros let the 7s through, giving 9 7 9 7; in entry 1 the 7s come last and cover
  // everything.
  entries[0] = composite({{0, 0, 4, 1, 0, 0}, {0, 0, 4, 1, 0, 1}}, sheet(2, f, 1));
  entries[1] = composite({{0, 0, 4, 1, 0, 1}, {0, 0, 4, 1, 0, 0}}, sheet(2, f, 1));
  const RecordingSink sink = run(entries);
  const std::vector<std::uint8_t> want_row[2] = {{9, 7, 9, 7, 0, 0, 0, 0}, {7, 7, 7, 7, 0, 0, 0, 0}};
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const SavedPicture* p = picture(sink, n);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->width, 8);
    ASSERT_EQ(p->height, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(p->pixels.begin(), p->pixels.begin() + 8), want_row[n]);
    EXPECT_TRUE(std::all_of(p->pixels.begin() + 8, p->pixels.end(), [](std::uint8_t v) { return v == 0; }));
  }
}

TEST(AdvConvert, EveryOtherKindByteMakesATwoHalfPicture) {
  // Decoded lengths whose lowest byte, the kind byte, is 0, 1, 3, 255, 20.
  const std::vector<std::pair<std::size_t, int>> lengths = {
      {0xF300, 0}, {0xF301, 1}, {0xF303, 3}, {0xF3FF, 255}, {61972, 20}};
  const auto left_px = [](std::size_t k) {
    // k is captured by value because the returned function outlives this call. It also shifts the
    // pattern, so neighbouring entries differ and a left half kept from the previous picture would
    // not match.
    return PixelFn([k](int x, int y) { return static_cast<std::uint8_t>((x + y + static_cast<int>(k)) % 5); });
  };
  // Gives 0, 50 or 100, while the left half stays within 0 to 4, so swapped halves would be
  // noticed.
  const PixelFn right_px = [](int x, int y) { return static_cast<std::uint8_t>((7 * x + y) % 3 * 50); };
  std::vector<Buf> entries = default_entries();
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    entries[k] = two_half(sheet(240, left_px(k), 10 + static_cast<int>(k), lengths[k].first),
                          sheet(240, right_px, 200, 61972));
    // The left stream starts at byte 8, so the lowest byte of its decoded length sits where a
    // composite has its kind byte, 2. Length 61972 is 0xF214, hence 20. A length ending in 02
    // would be taken for a composite, which is why none is listed.
    ASSERT_EQ(entries[k][8], lengths[k].second);
  }
  const RecordingSink sink = run(entries);
  EXPECT_TRUE(sink.refusals.empty());
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    SCOPED_TRACE(lengths[k].second);
    const SavedPicture* p = picture(sink, static_cast<int>(k));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->layout, "two-half");
    ASSERT_EQ(p->width, 512);
    ASSERT_EQ(p->height, 240);
    // Left sheet's colours only; the right sheet's palette (seed 200) is not used.
    EXPECT_EQ(p->palette, palette_of(10 + static_cast<int>(k)));
    const PixelFn left = left_px(k);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 512; ++x) {
        const std::uint8_t want = x < 256 ? left(x, y) : right_px(x - 256, y);
        ASSERT_EQ(at(*p, x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(AdvConvert, NothingLeaksFromThePreviousPictureButSheetBytesBehindTheSheetAreRead) {
  const PixelFn fives = [](int, int) { return std::uint8_t{5}; };
  const PixelFn elevens = [](int, int) { return std::uint8_t{11}; };
  const PixelFn twenty_twos = [](int, int) { return std::uint8_t{22}; };
  std::vector<Buf> entries = default_entries();
  // 0: a 512 x 240 composite of 5s over most of the canvas.
  entries[0] = composite({{0, 0, 255, 240, 0, 0}, {255, 0, 255, 240, 0, 0}}, sheet(240, fives, 1));
  // 1: a two-half of blank sheets comes out blank.
  entries[1] = two_half(sheet(240, kBlank, 2, 61972), sheet(240, kBlank, 3, 61972));
  // 2: leaves sheet_buf holding its right sheet, all 22.
  entries[2] = two_half(sheet(240, elevens, 4, 61972), sheet(240, twenty_twos, 5, 61972));
  // 3: a one-row record from row 100 of a sheet that has no rows reads what
  // sheet_buf still holds there.
  entries[3] = composite({{0, 0, 8, 1, 0, 100}}, sheet(0, kBlank, 6));
  // 4: a 512 x 512 composite of 5s, beyond the first 128 KiB of the canvas;
  // 5: a 512 x 512 composite whose records draw nothing comes out blank.
  entries[4] = composite({{0, 0, 255, 255, 0, 0}, {255, 0, 255, 255, 0, 0}, {0, 255, 255, 255, 0, 0},
                          {255, 255, 255, 255, 0, 0}},
                         sheet(256, fives, 7));
  // Neither record has an area, yet they reach 255 + 255 = 510 down and across, so the picture is
  // 512 x 512. That exposes the whole canvas entry 4 filled, and any part not cleared would show
  // 5s.
  entries[5] = composite({{0, 255, 0, 255, 0, 0}, {255, 0, 255, 0, 0, 0}}, sheet(256, fives, 8));
  const RecordingSink sink = run(entries);
  EXPECT_TRUE(sink.refusals.empty());
  const SavedPicture& big = *picture(sink, 0);
  EXPECT_EQ(big.width, 512);
  EXPECT_EQ(big.height, 240);
  // The two records of 255 columns end at column 509, while the width is rounded up to 512.
  // Columns 510 and 511 belong to the picture but are drawn by no record.
  EXPECT_EQ(at(big, 509, 239), 5);
  EXPECT_EQ(at(big, 510, 239), 0);
  EXPECT_TRUE(all_zero(*picture(sink, 1)));
  const SavedPicture& behind = *picture(sink, 3);
  ASSERT_EQ(behind.width, 8);
  // The sheet of no rows overwrites only the start of the buffer, so row 100 still has the 22s of
  // entry 2's right sheet, which was decoded after its left one.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(at(behind, x, 0), 22);
  EXPECT_TRUE(std::all_of(behind.pixels.begin() + 8, behind.pixels.end(), [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(behind.palette, palette_of(6));
  const SavedPicture& full = *picture(sink, 4);
  ASSERT_EQ(full.width, 512);
  ASSERT_EQ(full.height, 512);
  EXPECT_EQ(at(full, 509, 509), 5);
  const SavedPicture& empty = *picture(sink, 5);
  ASSERT_EQ(empty.width, 512);
  ASSERT_EQ(empty.height, 512);
  EXPECT_TRUE(all_zero(empty));
}

// Pictures chosen alone or in groups come out byte for byte as in the
// full walk, also those that show what an earlier, unchosen entry left in
// the sheet buffer (3 reads entry 2's right sheet) and entry 793, written
// with entry 792's palette.
TEST(AdvConvert, ChosenPicturesComeOutAsInTheFullWalk) {
  const PixelFn elevens = [](int, int) { return std::uint8_t{11}; };
  const PixelFn twenty_twos = [](int, int) { return std::uint8_t{22}; };
  const PixelFn px = [](int x, int y) { return static_cast<std::uint8_t>((x ^ y) & 0x0F); };
  std::vector<Buf> entries = default_entries();
  entries[2] = two_half(sheet(240, elevens, 4, 61972), sheet(240, twenty_twos, 5, 61972));
  entries[3] = composite({{0, 0, 8, 1, 0, 100}}, sheet(0, kBlank, 6));
  entries[4] = composite({{0, 0, 200, 1, 0, 0}}, Buf(300, 1));  // a sheet too short for its palette: refused
  // All four halves have different palette seeds, so a palette taken from the wrong sheet cannot
  // pass unnoticed.
  entries[792] = two_half(sheet(240, px, 70, 61972), sheet(240, px, 79, 61972));
  entries[793] = two_half(sheet(240, px, 80, 61972), sheet(240, px, 81, 61972));
  const RecordingSink full = run(entries);
  ASSERT_EQ(full.refusals.size(), 1u);
  // The sets include a dependent picture without the entry it relies on ({3}, {793}), the refused
  // entry alone ({4}), and mixtures of dependent and plain pictures.
  for (const std::set<int>& only : std::vector<std::set<int>>{{3}, {793}, {792}, {4}, {0, 3, 4, 811}, {2, 3, 793}}) {
    // A workspace per choice keeps the leftovers of the previous choice from supplying the state
    // under test.
    Workspace ws;
    test::load_archive(ws, kAdvSchedule.table_start, kAdvSchedule.entries, entries);
    RecordingSink chosen;
    chosen.only = only;
    convert(ws, chosen, kAdvSchedule);
    test::expect_chosen_as_in_full(full, chosen);
  }
}

// A two-half 793 is written with the palette taken at 792, while a composite 793 uses its own.
// With halves seeded 70 and 79 at 792, a two-half 793 seeded 80 and 81 must show 70. The borrowed
// palette is there even if 792 is refused later on, but not if 792 fails before its palette is
// taken.
TEST(AdvConvert, Entry793) {
  const PixelFn px = [](int x, int y) { return static_cast<std::uint8_t>((x ^ y) & 0x0F); };
  const auto half = [&](int seed) { return sheet(240, px, seed, 61972); };
  Buf right_missing = two_half(half(71), half(72));
  put_le24(right_missing, 4, 0xFFFFF0);  // refused after its palette was taken
  struct Case {
    const char* name;
    Buf e792, e793;
    bool saved_792;
    int palette_793;  // seed; -1: 793 refused
  };
  const std::vector<Case> cases = {
      {"two-half after composite", composite({}, sheet(0, kBlank, 50)), two_half(half(60), half(61)), true, 50},
      {"two-half after two-half", two_half(half(70), half(79)), two_half(half(80), half(81)), true, 70},
      {"composite takes its own", two_half(half(70), half(79)), composite({}, sheet(0, kBlank, 90)), true, 90},
      {"792 refused after its palette", right_missing, two_half(half(80), half(81)), false, 71},
      {"793's left sheet need hold no palette", two_half(half(70), half(79)),
       two_half(Buf(300, 1), half(81)), true, 70},
      {"792 empty", {}, two_half(half(80), half(81)), false, -1},
      {"792 refused before its palette", [&] {
         // The sheet offset points past the entry, so this composite is refused before any palette
         // can be read from it.
         Buf e = composite({}, sheet(0, kBlank, 50));
         put_le24(e, 4, 0xFFFFFF);
         return e;
       }(), two_half(half(80), half(81)), false, -1},
      {"792 empty, 793 composite", {}, composite({}, sheet(0, kBlank, 91)), false, 91},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Buf> entries = default_entries();
    entries[792] = c.e792;
    entries[793] = c.e793;
    const RecordingSink sink = run(entries);
    EXPECT_EQ(picture(sink, 792) != nullptr, c.saved_792);
    const SavedPicture* p = picture(sink, 793);
    if (c.palette_793 < 0) {
      EXPECT_EQ(p, nullptr);
      // Refusals arrive in entry order: 792's own comes first, then 793's, whose fault position
      // names 792 as the entry that gave no palette.
      ASSERT_EQ(sink.refusals.size(), 2u);
      EXPECT_EQ(sink.refusals[1].name, "ADV319.BMP");
      EXPECT_EQ(sink.refusals[1].fault.kind, FaultKind::palette_not_given);
      EXPECT_EQ(sink.refusals[1].fault.position, 792u);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->palette, palette_of(c.palette_793));
      EXPECT_EQ(sink.refusals.size(), c.saved_792 ? 0u : 1u);
    }
    // Everything after is untouched.
    const SavedPicture* next = picture(sink, 794);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->palette, palette_of(794));
  }
}

TEST(AdvConvert, DamagedEntriesAreRefusedAndTheRunGoesOn) {
  const PixelFn px = [](int x, int y) { return static_cast<std::uint8_t>((x + 2 * y) % 7); };
  const Buf left = sheet(240, px, 30, 61972);
  const Buf right = sheet(240, px, 31, 61972);
  // The length bytes 01 B0 04 00 read low byte first as 0x04B001. Their first byte, 01, is not 2,
  // so the same stream placed at byte 8 also marks its entry as a two-half.
  const Buf too_large = {0x01, 0xB0, 0x04, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};  // declares 307,201 bytes
  struct Case {
    const char* name;
    Buf entry;
    FaultKind kind;
    // Stays none where the fault is not tied to one sheet stream, as with header, record and
    // short-palette faults.
    Piece piece = Piece::none;
  };
  std::vector<Case> cases;
  cases.push_back({"empty entry", {}, FaultKind::header_empty});
  cases.push_back({"header cut short", Buf(6, 0), FaultKind::header_past_entry});
  // Byte 8 is 2, a composite, but the entry ends at byte 10, just where the record count would
  // begin.
  cases.push_back({"record count cut off", Buf{0, 0, 0, 0, 10, 0, 0, 0, 2, 0}, FaultKind::record_count_past_entry});
  {
    Buf e = minimal(5);
    put_le24(e, 4, 0xFFFFFF);
    cases.push_back({"composite sheet offset past the entry", e, FaultKind::sheet_past_entry, Piece::composite_sheet});
  }
  {
    Buf e = minimal(5);
    // Keeps the 14 bytes before the sheet and 100 bytes of its stream, so the header reads
    // correctly and the decode is what fails.
    e.resize(14 + 100);
    cases.push_back({"composite sheet stream cut", e, FaultKind::sheet_stream_ends, Piece::composite_sheet});
  }
  {
    Buf e(14);
    e[8] = 2;
    put_le24(e, 4, 14);
    e.insert(e.end(), too_large.begin(), too_large.end());
    cases.push_back({"composite sheet larger than the sheet buffer", e, FaultKind::sheet_too_large, Piece::composite_sheet});
  }
  cases.push_back({"composite sheet shorter than a palette", composite({}, Buf(100, 3)), FaultKind::palette_short});
  {
    Buf e = minimal(5);
    e[10] = 255;  // the records run on past the loaded bytes
    cases.push_back({"sprite record past the entry", e, FaultKind::record_past_entry});
  }
  // The 20 at byte 8 is both the kind byte and the first of the left stream's four length bytes;
  // the other three are absent.
  cases.push_back({"two-half with only its kind byte", Buf{0, 0, 0, 0, 0, 0, 0, 0, 20}, FaultKind::sheet_cut_off, Piece::left_half_sheet});
  {
    Buf e = two_half(left, right);
    e.resize(8 + 200);
    cases.push_back({"two-half left stream cut", e, FaultKind::sheet_stream_ends, Piece::left_half_sheet});
  }
  {
    Buf e(8);
    e.insert(e.end(), too_large.begin(), too_large.end());
    cases.push_back({"two-half left sheet larger than the sheet buffer", e, FaultKind::sheet_too_large, Piece::left_half_sheet});
  }
  // The same short left sheet is accepted at entry 793, which borrows its palette; any other
  // two-half needs its own.
  cases.push_back({"two-half left sheet shorter than a palette", two_half(Buf(300, 4), right), FaultKind::palette_short});
  {
    Buf e = two_half(left, right);
    put_le24(e, 4, 0xFFFFF0);
    cases.push_back({"two-half right sheet offset past the entry", e, FaultKind::sheet_past_entry, Piece::right_half_sheet});
  }
  {
    Buf e = two_half(left, right);
    // The right stream lies at the end of the entry, so the left half still decodes and the fault
    // falls on the right one.
    e.resize(e.size() - 1000);
    cases.push_back({"two-half right stream cut", e, FaultKind::sheet_stream_ends, Piece::right_half_sheet});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Buf> entries = default_entries();
    entries[5] = c.entry;
    const RecordingSink sink = run(entries);
    ASSERT_EQ(sink.refusals.size(), 1u);
    EXPECT_EQ(sink.refusals[0].number, 5);
    EXPECT_EQ(sink.refusals[0].entry, 5);
    EXPECT_EQ(sink.refusals[0].name, "ADV005.BMP");
    EXPECT_EQ(sink.refusals[0].fault.kind, c.kind);
    EXPECT_EQ(sink.refusals[0].fault.piece, c.piece);
    // One refusal costs one picture, 812 - 1 = 811, while the countdown still covers all 812
    // entries.
    EXPECT_EQ(sink.pictures.size(), 811u);
    EXPECT_EQ(picture(sink, 5), nullptr);
    const SavedPicture* next = picture(sink, 6);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->width, 8);
    EXPECT_EQ(next->palette, palette_of(6));
    EXPECT_EQ(sink.countdowns.size(), 812u);
  }
}

TEST(AdvLayout, CompositeSizeHelpers) {
  EXPECT_EQ(adv_round_side(1), 8);
  EXPECT_EQ(adv_round_side(8), 8);
  EXPECT_EQ(adv_round_side(9), 16);
  EXPECT_EQ(adv_round_side(510), 512);
  // Byte 8 is the kind, byte 10 begins the record count, and records of six bytes start at 14, in
  // the order dst_x, dst_y, width, height, src_x, src_y.
  const Buf entry = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  const auto r = adv_record(entry, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dst_x, 1);
  EXPECT_EQ(r->dst_y, 2);
  EXPECT_EQ(r->width, 3);
  EXPECT_EQ(r->height, 4);
  EXPECT_EQ(r->src_x, 5);
  EXPECT_EQ(r->src_y, 6);
  // Without its last byte the entry ends before src_y at byte 19, and a partly present record
  // yields no value instead of a partial one.
  EXPECT_FALSE(adv_record(Buf(entry.begin(), entry.end() - 1), 0).has_value());
}

}  // namespace
}  // namespace pak2bmp

// The solver over tiny hand-made archives: which byte takes a changed
// pixel's value, what is refused and why, and what happens to the other
// pictures that read the bytes an edit changes (an own copy, their own
// bytes adjusted, or a refusal naming them). After every applied edit the
// model, evaluated from its storages alone, shows the edit for the edited
// picture and the original for every other.

#include "pack/solver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "convert/schedule.hpp"
#include "convert/walk.hpp"
#include "pack/capture.hpp"
#include "support/entry_fixture.hpp"
#include "support/model_values.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp::pack {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using test::adv_composite;
using test::adv_two_half;
using test::packed_sheet;

struct PixelEdit {
  int x = 0, y = 0, value = 0;
};
struct WordEdit {
  std::size_t k = 0;
  std::uint16_t word = 0;
};

// A byte of a storage that an applied edit changed: the entry the storage
// belongs to, whether it is an own copy (not yet placed in the entry), its
// position in the storage (a decoded position of a sheet, an entry byte,
// or a byte of a copied block) and its new value.
struct Change {
  int entry = 0;
  bool copy = false;
  std::uint32_t pos = 0;
  int value = 0;
  friend bool operator==(const Change&, const Change&) = default;
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << "{entry " << c.entry << (c.copy ? " copy" : "") << " pos " << c.pos << " = " << c.value << "}";
}

std::vector<Change> changes(const ArchiveModel& m) {
  std::vector<Change> out;
  for (const Storage& s : m.storages) {
    const std::vector<std::uint8_t>& now = s.bytes();
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] != s.original[i]) out.push_back({s.entry, !s.placed, static_cast<std::uint32_t>(i), now[i]});
    }
  }
  return out;
}

// Decoded sheet position of sheet pixel (x, y).
std::uint32_t at(int x, int y) { return static_cast<std::uint32_t>(sheet_byte(x, y)); }

struct Solved {
  ArchiveModel model;
  std::vector<PictureValues> originals;
  EditTarget target;
  int number = -1;
  SolveResult result;
};

// Solves the edit of the `nth` picture of entry `entry` of the archive made
// of `entries`.
Solved solve(const Schedule& schedule, const std::vector<ByteVec>& entries, int entry, int nth,
             const std::vector<PixelEdit>& pixels, const std::vector<WordEdit>& words) {
  Solved s;
  const test::ArchiveFiles files = test::archive_files(schedule, entries);
  CaptureSink capture;
  convert_in_memory(schedule, files.index, files.archive, capture);
  s.originals = std::move(capture.pictures);
  s.model = model_archive(schedule, files.archive, files.index);
  for (std::size_t n = 0; n < s.model.pictures.size() && s.number < 0; ++n) {
    if (s.model.pictures[n].entry == entry && nth-- == 0) s.number = static_cast<int>(n);
  }
  EXPECT_GE(s.number, 0) << "no such picture";
  if (s.number < 0) return s;
  const PictureValues& original = s.originals[static_cast<std::size_t>(s.number)];
  EXPECT_TRUE(original.made);
  s.target.width = original.width;
  s.target.height = original.height;
  s.target.pixels = original.pixels;
  s.target.words = original.words;
  for (const PixelEdit& p : pixels) {
    s.target.pixels.at(static_cast<std::size_t>(p.y * original.width + p.x)) = static_cast<std::uint8_t>(p.value);
  }
  for (const WordEdit& w : words) s.target.words[w.k] = w.word;
  std::vector<const EditTarget*> targets(s.model.pictures.size(), nullptr);
  targets[static_cast<std::size_t>(s.number)] = &s.target;
  Solver solver(s.model, s.originals, targets);
  s.result = solver.solve(s.number);
  return s;
}

// After an applied edit the model shows the edit and every other picture as
// it was; after a refused one no byte changed.
void expect_model_holds(const Solved& s) {
  if (s.result.refusal) {
    EXPECT_TRUE(changes(s.model).empty()) << "a refused edit changes nothing";
    return;
  }
  for (std::size_t n = 0; n < s.model.pictures.size(); ++n) {
    const PictureModel& p = s.model.pictures[n];
    if (!p.made) continue;
    const bool edited = static_cast<int>(n) == s.number;
    const auto& pixels = edited ? s.target.pixels : s.originals[n].pixels;
    const auto& words = edited ? s.target.words : s.originals[n].words;
    EXPECT_TRUE(test::model_shows(s.model, p, pixels, words)) << "picture " << n;
  }
}

struct Case {
  std::string name;
  const Schedule* schedule;
  std::vector<ByteVec> entries;
  int entry = 0, nth = 0;  // the picture edited
  std::vector<PixelEdit> pixels;
  std::vector<WordEdit> words;
  RefusalKind refused = RefusalKind::none;
  std::vector<Change> changes;  // applied: every byte changed
  int copies = 0;
  std::uint64_t count = 0;      // refused: the pixels counted
  std::int32_t x = -1, y = -1;  // refused: the pixel named
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  const Solved s = solve(*c.schedule, c.entries, c.entry, c.nth, c.pixels, c.words);
  if (s.number < 0) return;
  EXPECT_EQ(s.result.refusal.kind, c.refused);
  if (c.refused == RefusalKind::none) {
    EXPECT_EQ(changes(s.model), c.changes);
    EXPECT_EQ(s.result.copies, c.copies);
  } else if (c.count > 0) {
    EXPECT_EQ(std::make_tuple(s.result.refusal.count, s.result.refusal.x, s.result.refusal.y),
              std::make_tuple(c.count, c.x, c.y));
  }
  expect_model_holds(s);
}

// A sheet of 2 rows: row 0 is 10 + x, row 1 0 but 50 at x = 3 and 60 at x = 6.
std::uint8_t two_rows(int x, int y) {
  if (y == 0) return static_cast<std::uint8_t>(x == 5 ? 0 : 10 + x);
  return static_cast<std::uint8_t>(x == 3 ? 50 : x == 6 ? 60 : 0);
}

// Picture 0 of a one-entry ADV archive: a composite of `records` over the
// two-row sheet.
std::vector<ByteVec> adv_of(const std::vector<SpriteRecord>& records) {
  return {adv_composite(records, packed_sheet(2, two_rows))};
}

const std::vector<SpriteRecord> kRow0 = {{0, 0, 8, 1, 0, 0}};                      // canvas row 0: sheet row 0
const std::vector<SpriteRecord> kRow1Over0 = {{0, 0, 8, 1, 0, 0}, {0, 0, 8, 1, 0, 1}};  // and sheet row 1 over it
const std::vector<SpriteRecord> kRow0Twice = {{0, 0, 8, 1, 0, 0}, {0, 1, 8, 1, 0, 0}};  // sheet row 0 on canvas rows 0 and 1

// The decoded length of the two-row sheet: its palette's first byte is at
// length - 512.
constexpr std::uint32_t kTwoRowLength = 12 + 2 * 256 + 8 + 512;

TEST(Solver, WhichSheetByteTakesAChangedPixel) {
  const std::vector<Case> cases = {
      {"the byte that shows takes the value", &kAdvSchedule, adv_of(kRow0), 0, 0, {{3, 0, 99}}, {},
       RefusalKind::none, {{0, false, at(3, 0), 99}}},
      {"a transparent byte above: the one below, which shows, takes it", &kAdvSchedule, adv_of(kRow1Over0), 0, 0,
       {{4, 0, 77}}, {}, RefusalKind::none, {{0, false, at(4, 0), 77}}},
      {"the byte above shows: it takes the value", &kAdvSchedule, adv_of(kRow1Over0), 0, 0, {{3, 0, 44}}, {},
       RefusalKind::none, {{0, false, at(3, 1), 44}}},
      {"nothing shows: the topmost byte placed there", &kAdvSchedule, adv_of(kRow1Over0), 0, 0, {{5, 0, 66}}, {},
       RefusalKind::none, {{0, false, at(5, 1), 66}}},
      {"0: every byte placed there", &kAdvSchedule, adv_of(kRow1Over0), 0, 0, {{6, 0, 0}}, {}, RefusalKind::none,
       {{0, false, at(6, 0), 0}, {0, false, at(6, 1), 0}}},
      {"one byte on two canvas rows, both changed alike", &kAdvSchedule, adv_of(kRow0Twice), 0, 0,
       {{2, 0, 99}, {2, 1, 99}}, {}, RefusalKind::none, {{0, false, at(2, 0), 99}}},
      {"a colour word: its two bytes", &kAdvSchedule, adv_of(kRow0), 0, 0, {}, {{5, 0x1234}}, RefusalKind::none,
       {{0, false, kTwoRowLength - 512 + 10, 0x34}, {0, false, kTwoRowLength - 512 + 11, 0x12}}},
      {"outside every rectangle", &kAdvSchedule, adv_of(kRow0), 0, 0, {{0, 7, 1}, {1, 7, 1}}, {},
       RefusalKind::outside_rectangles, {}, 0, 2, 0, 7},
      {"a byte nothing wrote: behind the sheet", &kAdvSchedule, adv_of({{0, 0, 8, 1, 0, 0}, {0, 1, 8, 1, 0, 5}}), 0, 0,
       {{2, 1, 5}}, {}, RefusalKind::nothing_holds, {}, 0, 1, 2, 1},
      {"one byte on two canvas rows, one changed", &kAdvSchedule, adv_of(kRow0Twice), 0, 0, {{2, 0, 99}}, {},
       RefusalKind::pixel_conflict, {}, 0, 1, 2, 1},
  };
  for (const Case& c : cases) run(c);
}

// ETC entry 2, the sheet set: pictures 1 and 2 (256 x 256 and 256 x 240)
// from the sheets of slots 1 and 2, pictures 3 and 4 from slots 3 + 4 and
// 5 + 6. Each slot names a sheet of its own of 2 rows, so that picture 1's
// third row shows the gap and palette bytes of its sheet.
ByteVec sheet_set() {
  ByteVec e(28, 0);
  for (int slot = 1; slot <= 6; ++slot) {
    test::put_le24(e, slot_position(static_cast<std::uint64_t>(slot)), static_cast<std::uint32_t>(e.size()));
    const ByteVec sheet = packed_sheet(2, [slot](int x, int y) { return static_cast<std::uint8_t>(1 + (x + y + slot) % 200); });
    e.insert(e.end(), sheet.begin(), sheet.end());
  }
  return e;
}

std::vector<ByteVec> etc_with(int j, ByteVec entry) { return test::only_entry(j, std::move(entry)); }

TEST(Solver, ColourWordsThePictureAlsoShowsAsPixels) {
  // Picture 1 of the sheet set shows its sheet's bytes 12 onward: its row 2
  // begins with the 8 unused bytes, then colour word 0 at x = 8 and 9.
  const std::vector<Case> cases = {
      {"a pixel on a colour word's byte, the word kept", &kEtcSchedule, etc_with(2, sheet_set()), 2, 0, {{8, 2, 7}},
       {}, RefusalKind::palette_conflict, {}},
      {"a colour word, its pixels kept", &kEtcSchedule, etc_with(2, sheet_set()), 2, 0, {}, {{0, 0x0707}},
       RefusalKind::pixel_conflict, {}},
      {"both alike", &kEtcSchedule, etc_with(2, sheet_set()), 2, 0, {{8, 2, 7}, {9, 2, 7}}, {{0, 0x0707}},
       RefusalKind::none, {{2, false, kTwoRowLength - 512, 7}, {2, false, kTwoRowLength - 511, 7}}},
  };
  for (const Case& c : cases) run(c);
}

// ETC entry 47, a sheet list: pictures from slot 1 and slot 2 (directory
// length 12), both naming one sheet of 2 rows.
ByteVec sheet_list_sharing() {
  ByteVec e(12, 0);
  e[0] = 12;
  test::put_le24(e, 4, 12);
  test::put_le24(e, 8, 12);
  const ByteVec sheet = packed_sheet(2, [](int x, int y) { return static_cast<std::uint8_t>(1 + x + y); });
  e.insert(e.end(), sheet.begin(), sheet.end());
  return e;
}

// ETC entry 85, a quarter set of two pictures: slots 0 and 1 make the first,
// slots 2 and 3 are drawn over it as the second. Slot 2's sheet is 0 at
// x < 8 on row 0, so that there the second picture shows the first.
ByteVec quarter_set() {
  std::vector<ByteVec> sheets;
  for (int slot = 0; slot < 4; ++slot) {
    sheets.push_back(packed_sheet(2, [slot](int x, int y) {
      return static_cast<std::uint8_t>(slot == 2 && y == 0 && x < 8 ? 0 : 1 + (x + 3 * slot) % 100);
    }));
  }
  return test::etc_quarter_set(sheets);
}

// ETC entry 59, a pair list of one pair whose halves are one unpacked block.
ByteVec pair_of_one_block() {
  ByteVec e(8 + kBlockExtra + 256 * 240, 0);
  e[0] = 8;
  test::put_le24(e, 0, 8);
  test::put_le24(e, 4, 8);
  for (std::size_t i = 0; i < 256 * 240; ++i) e[8 + 12 + i] = static_cast<std::uint8_t>(1 + i % 97);
  return e;
}

// ADV entries 0 and 1: entry 1's second record reads row 10, behind its own
// sheet of 2 rows, in what entry 0's sheet of 20 rows left.
std::vector<ByteVec> behind_the_sheet() {
  return {adv_composite({{0, 0, 8, 16, 0, 0}}, packed_sheet(20, [](int, int) -> std::uint8_t { return 7; })),
          adv_composite({{0, 0, 8, 1, 0, 0}, {0, 1, 8, 1, 0, 10}},
                        packed_sheet(2, [](int, int) -> std::uint8_t { return 9; }))};
}

// ADV entries 792 and 793, two-half entries: 793 takes 792's palette. The
// halves have the 240 rows that are placed, so no pixel shows a colour word.
std::vector<ByteVec> carried_palette() {
  std::vector<ByteVec> entries(794);
  const auto half = [](int k) {
    return packed_sheet(kHalfRows, [k](int x, int) { return static_cast<std::uint8_t>(1 + (x / 64 + k) % 50); });
  };
  entries[792] = adv_two_half(half(0), half(1));
  entries[793] = adv_two_half(half(2), half(3));
  return entries;
}

TEST(Solver, OtherPicturesThatReadTheChangedBytes) {
  // The sheet list's second picture reads the sheet through slot 2: the
  // first gets an own copy of it, which slot 1 will name.
  // The quarter set's second picture shows the first where slot 2 is 0:
  // slot 2's byte takes the old value instead.
  const std::uint8_t under = 1 + 3 % 100;  // the first picture at (3, 0): slot 0's sheet
  const std::vector<Case> cases = {
      {"a block named by two slots: an own copy", &kEtcSchedule, etc_with(47, sheet_list_sharing()), 47, 0,
       {{3, 1, 200}}, {}, RefusalKind::none, {{47, true, at(3, 1), 200}}, 1},
      {"a quarter set's second picture keeps its pixel by its own sheet", &kEtcSchedule, etc_with(85, quarter_set()),
       85, 0, {{3, 0, 222}}, {}, RefusalKind::none, {{85, false, at(3, 0), 222}, {85, false, at(3, 0), under}}},
      {"the second picture where the first shows through: its own sheet", &kEtcSchedule, etc_with(85, quarter_set()),
       85, 1, {{3, 0, 123}}, {}, RefusalKind::none, {{85, false, at(3, 0), 123}}},
      {"a pair whose halves are one block: the right half's own copy", &kEtcSchedule, etc_with(59, pair_of_one_block()),
       59, 0, {{3, 0, 250}}, {}, RefusalKind::none, {{59, false, 8 + 12 + 3, 250}}, 1},
      {"a later entry reads the bytes behind its sheet", &kAdvSchedule, behind_the_sheet(), 0, 0, {{0, 10, 55}}, {},
       RefusalKind::disturbs, {}},
      {"entry 793 takes 792's palette", &kAdvSchedule, carried_palette(), 792, 0, {}, {{3, 0x0C63}},
       RefusalKind::disturbs, {}},
  };
  for (const Case& c : cases) run(c);

  // What the refusals name.
  const Solved behind = solve(kAdvSchedule, behind_the_sheet(), 0, 0, {{0, 10, 55}}, {});
  EXPECT_EQ(std::make_pair(behind.result.refusal.other_picture, behind.result.refusal.sharing),
            std::make_pair(1, Sharing::behind_sheet));
  const Solved palette = solve(kAdvSchedule, carried_palette(), 792, 0, {}, {{3, 0x0C63}});
  EXPECT_EQ(std::make_pair(palette.result.refusal.other_picture, palette.result.refusal.sharing),
            std::make_pair(793, Sharing::palette));
}

}  // namespace
}  // namespace pak2bmp::pack

// The ETC converter on small hand-built archives: the walk and its numbering,
// each of the five layouts with hand-worked pixels and palettes, and the
// pictures it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "convert/drawing.hpp"
#include "convert/schedule.hpp"
#include "convert/etc.hpp"
#include "convert/index.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp {
namespace {

using test::put_le24;
using test::put_le32;
using test::RecordingSink;
using test::SavedPicture;

using Block = std::vector<std::uint8_t>;
using Pixel = std::function<std::uint8_t(int x, int y)>;

// Byte 3 of the head holds junk: it is never read.
Block pack(const Block& decoded) { return test::flagrun_pack(decoded, 0x5A); }

// 256 colour words whose low bytes count 0..255 and whose high bytes all
// hold `tag`, so a picture's palette tells which block it came from.
Block palette_of(std::uint8_t tag) {
  Block p(512);
  for (int i = 0; i < 256; ++i) {
    p[2 * i] = static_cast<std::uint8_t>(i);
    p[2 * i + 1] = tag;
  }
  return p;
}

// An image block: a header of 0xEE bytes, w x h pixels from f, 8 bytes of
// 0xDD and the palette `tag`.
Block image_block(int w, int h, const Pixel& f, std::uint8_t tag) {
  Block b(12, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.push_back(f(x, y));
  b.insert(b.end(), 8, 0xDD);
  const Block p = palette_of(tag);
  b.insert(b.end(), p.begin(), p.end());
  return b;
}

Block sheet(int rows, const Pixel& f, std::uint8_t tag) { return image_block(256, rows, f, tag); }

// Sheet s shows the value s, with index 0 wherever (x + y + s) is a multiple
// of 3: sheets with different s have their holes in different places.
Pixel pattern(int s) {
  return [s](int x, int y) { return static_cast<std::uint8_t>((x + y + s) % 3 == 0 ? 0 : s); };
}

// Builds an entry: a zeroed directory of `dir_size` bytes, then each block
// appended and named in the slot at the given position.
struct EntryBuilder {
  Block bytes;
  explicit EntryBuilder(std::size_t dir_size) : bytes(dir_size, 0) {}
  EntryBuilder& add(std::size_t position, const Block& block) {
    put_le24(bytes, position, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), block.begin(), block.end());
    return *this;
  }
};

// The smallest sheet that decodes: no rows, just header, gap and palette.
Block tiny_sheet(std::uint8_t tag) { return pack(sheet(0, pattern(1), tag)); }

class EtcConvert : public ::testing::Test {
 protected:
  EtcConvert() : entries(kEtcSchedule.entries) {
    // The entries that give pictures whatever they hold get the smallest
    // content that converts; the lists list nothing.
    EntryBuilder set(28);
    for (int slot = 1; slot <= 6; ++slot) set.add(4 * slot, tiny_sheet(2));
    entries[2] = set.bytes;
    for (int j = 48; j <= 54; ++j) {
      entries[j] = {0, 0, 0, 0};
      const Block t = tiny_sheet(static_cast<std::uint8_t>(j));
      entries[j].insert(entries[j].end(), t.begin(), t.end());
    }
    for (int j = 85; j <= 92; ++j) {
      EntryBuilder q(16);
      for (int slot = 0; slot < 4; ++slot) q.add(4 * slot, tiny_sheet(static_cast<std::uint8_t>(j)));
      entries[j] = q.bytes;
    }
    for (int j : {47, 55, 56, 57, 58}) entries[j] = {4};
    for (int j = 59; j <= 73; ++j) entries[j] = {0};
  }

  void load() { test::load_archive(ws, kEtcSchedule.table_start, kEtcSchedule.entries, entries); }

  void convert() {
    // Junk where nothing should show: a missing clear or a stray read of an
    // old sheet comes out as 0x77 or 0x66.
    std::fill(ws.canvas.begin(), ws.canvas.end(), std::uint8_t{0x77});
    std::fill(ws.sheet_buf.begin(), ws.sheet_buf.end(), std::uint8_t{0x66});
    pak2bmp::convert(ws, sink, kEtcSchedule);
  }

  void run() {
    load();
    convert();
  }

  const SavedPicture& picture(int number) {
    for (const SavedPicture& p : sink.pictures)
      if (p.number == number) return p;
    ADD_FAILURE() << "no picture numbered " << number;
    static const SavedPicture none;
    return none;
  }

  // Compares size, every pixel (reporting the first that differs) and the
  // palette.
  void expect_picture(int number, int entry, int w, int h, const Pixel& f, std::uint8_t palette_tag) {
    const SavedPicture& p = picture(number);
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.entry, entry);
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    ASSERT_EQ(p.pixels.size(), std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int got = p.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)];
        if (got != f(x, y)) {
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << got << ", expected " << int(f(x, y));
          return;
        }
      }
    }
    EXPECT_EQ(p.palette, palette_of(palette_tag));
  }

  std::vector<Block> entries;
  Workspace ws;
  RecordingSink sink;
};

TEST(EtcSchedule, SheetListHeightFromDecodedLength) {
  struct Case {
    std::uint32_t length;
    std::int64_t height;
  };
  const Case cases[] = {
      {532 + 256 * 100, 100}, {786, 1}, {785, 0}, {275, 0}, {274, -1}, {19, -1}, {18, -2}, {0, -2},
      {532 + 256 * 5 + 253, 5}, {532 + 256 * 5 + 254, 6}, {532 + 256 * 5 + 255, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(etc_sheet_list_height(c.length), c.height) << c.length;
}

// The countdown covers all 93 entries; the 57 passed over are never read
// (their index offsets lie past the archive, so loading one would warn).
// With empty lists the 23 fixed pictures take the numbers 0 to 22.
TEST_F(EtcConvert, WalkCountsDownAndNumbersTheFixedPictures) {
  load();
  put_le32(ws.index_table, 4 * kEtcSchedule.table_start, 0xEFFFFFF0);
  for (int j = 0; j < kEtcSchedule.entries; ++j) {
    if (etc_layout(j) != EtcLayout::none || etc_layout(j + 1) != EtcLayout::none) continue;
    put_le32(ws.index_table, 4 * std::size_t(kEtcSchedule.table_start + j + 1), 0xF0000000u + 16u * unsigned(j));
  }
  // Every passed-over entry now starts or ends at a poisoned offset (entries
  // 1, 46 and 84 end where a converted entry begins, but start past it).
  convert();

  std::vector<int> expected_countdown;
  for (int r = 92; r >= 0; --r) expected_countdown.push_back(r);
  EXPECT_EQ(sink.countdowns, expected_countdown);
  EXPECT_EQ(sink.countdown_digits, 2);
  EXPECT_TRUE(sink.warnings.empty()) << sink.warnings.front().second;
  EXPECT_TRUE(sink.refusals.empty());

  struct Expected {
    int entry;
    int w, h;
    const char* layout;
  };
  const Expected expected[23] = {
      {2, 256, 256, "sheet set"},      {2, 256, 240, "sheet set"},      {2, 512, 240, "sheet set"},
      {2, 512, 240, "sheet set"},      {48, 320, 240, "packed picture"}, {49, 320, 240, "packed picture"},
      {50, 320, 240, "packed picture"}, {51, 320, 240, "packed picture"}, {52, 320, 240, "packed picture"},
      {53, 320, 240, "packed picture"}, {54, 320, 240, "packed picture"}, {85, 512, 240, "quarter set"},
      {85, 512, 240, "quarter set"},   {86, 512, 480, "quarter set"},   {87, 512, 480, "quarter set"},
      {88, 512, 480, "quarter set"},   {89, 512, 240, "quarter set"},   {89, 512, 240, "quarter set"},
      {90, 512, 240, "quarter set"},   {90, 512, 240, "quarter set"},   {91, 512, 480, "quarter set"},
      {92, 512, 240, "quarter set"},   {92, 512, 240, "quarter set"},
  };
  ASSERT_EQ(sink.pictures.size(), 23u);
  for (int n = 0; n < 23; ++n) {
    const SavedPicture& p = sink.pictures[std::size_t(n)];
    SCOPED_TRACE(n);
    EXPECT_EQ(p.number, n);
    EXPECT_EQ(p.entry, expected[n].entry);
    EXPECT_EQ(p.width, expected[n].w);
    EXPECT_EQ(p.height, expected[n].h);
    EXPECT_EQ(p.layout, expected[n].layout);
  }
  EXPECT_EQ(sink.pictures.front().name, "ETC000.BMP");
  EXPECT_EQ(sink.pictures[10].name, "ETC00A.BMP");
  EXPECT_EQ(sink.pictures.back().name, "ETC016.BMP");
}

// Entry 2: slot 0 (here pointing far past the entry) is never read; picture
// 1 uses 256 of its sheet's 257 rows, picture 2 240 of 241; pictures 3 and 4
// put two sheets side by side under the left one's palette. Every picture
// starts on a cleared canvas.
TEST_F(EtcConvert, SheetSet) {
  const Pixel first = [](int x, int y) { return y == 256 ? std::uint8_t{9} : pattern(1)(x, y); };
  const Pixel second = [](int x, int y) { return y == 240 ? std::uint8_t{9} : pattern(2)(x, y); };
  EntryBuilder e(28);
  e.add(4, pack(sheet(257, first, 1))).add(8, pack(sheet(241, second, 2)));
  for (int s = 3; s <= 6; ++s) e.add(4 * std::size_t(s), pack(sheet(240, pattern(s), std::uint8_t(s))));
  put_le32(e.bytes, 0, 0xFFFFFFFF);
  entries[2] = e.bytes;
  run();

  ASSERT_TRUE(sink.refusals.empty()) << sink.refusals.front().name;
  expect_picture(0, 2, 256, 256, pattern(1), 1);
  expect_picture(1, 2, 256, 240, pattern(2), 2);
  expect_picture(2, 2, 512, 240, [](int x, int y) { return x < 256 ? pattern(3)(x, y) : pattern(4)(x - 256, y); }, 3);
  expect_picture(3, 2, 512, 240, [](int x, int y) { return x < 256 ? pattern(5)(x, y) : pattern(6)(x - 256, y); }, 5);
}

// Entry 47 (directory length 12) gives pictures from slots 1 and 2, never
// from slot 0, each as tall as its decoded length says; entry 55's sheet of
// 600 rows is cleared over all its rows, not just the first 512.
TEST_F(EtcConvert, SheetList) {
  EntryBuilder list(12);
  const Block hundred = sheet(100, pattern(1), 1);
  ASSERT_EQ(hundred.size(), 26132u);
  list.add(4, pack(hundred)).add(8, pack(sheet(3, pattern(2), 2)));
  list.bytes[0] = 12;
  list.bytes[1] = list.bytes[2] = 0xFF;  // slot 0: offset 0xFFFF0C, past the entry
  entries[47] = list.bytes;
  entries[55] = EntryBuilder(8).add(4, pack(sheet(600, pattern(7), 7))).bytes;
  entries[55][0] = 8;
  run();

  ASSERT_TRUE(sink.refusals.empty()) << sink.refusals.front().name;
  ASSERT_EQ(sink.pictures.size(), 26u);
  expect_picture(4, 47, 256, 100, pattern(1), 1);
  expect_picture(5, 47, 256, 3, pattern(2), 2);
  expect_picture(13, 55, 256, 600, pattern(7), 7);
  EXPECT_EQ(picture(13).layout, "sheet list");
}

// Decoded lengths that are not 532 + 256h: 786 bytes give one row, 785 none
// (refused, number used up), 532 + 256 * 2 + 254 and + 255 already three.
// The palette is always the last 512 bytes.
TEST_F(EtcConvert, SheetListHeightsFromOddLengths) {
  const std::uint32_t lengths[] = {786, 785, 532 + 256 * 2 + 254, 532 + 256 * 2 + 255};
  EntryBuilder e(20);
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < 4; ++i) {
    Block b(lengths[i]);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k % 250 + 1);
    blocks.push_back(b);
    e.add(4 * (i + 1), pack(b));
  }
  e.bytes[0] = 20;
  entries[56] = e.bytes;
  run();

  // Entry 2 gives 0-3, the packed pictures 4-10; entry 56 starts at 11.
  ASSERT_EQ(sink.refusals.size(), 1u);
  EXPECT_EQ(sink.refusals[0].number, 12);
  EXPECT_EQ(sink.refusals[0].fault.kind, FaultKind::height_not_positive);
  const int heights[] = {1, 0, 3, 3};
  for (int i : {0, 2, 3}) {
    const SavedPicture& p = picture(11 + i);
    SCOPED_TRACE(i);
    EXPECT_EQ(p.width, 256);
    ASSERT_EQ(p.height, heights[i]);
    const Block& b = blocks[std::size_t(i)];
    EXPECT_TRUE(std::equal(p.pixels.begin(), p.pixels.end(), b.begin() + 12));
    EXPECT_TRUE(std::equal(p.palette.begin(), p.palette.end(), b.end() - 512));
  }
  EXPECT_EQ(sink.pictures.size() + sink.refusals.size(), 27u);
}

// Entry 48: the block decodes into the canvas and its pixels move 12 bytes
// down over its header; the entry's first four bytes play no part.
TEST_F(EtcConvert, PackedPicture) {
  const Pixel f = [](int x, int y) { return static_cast<std::uint8_t>((7 * x + y) & 0xFF); };
  entries[48] = {0xFF, 0xFF, 0xFF, 0xFF};
  const Block packed = pack(image_block(320, 240, f, 8));
  entries[48].insert(entries[48].end(), packed.begin(), packed.end());
  run();

  ASSERT_TRUE(sink.refusals.empty()) << sink.refusals.front().name;
  expect_picture(4, 48, 320, 240, f, 8);
  EXPECT_EQ(picture(4).layout, "packed picture");
}

// Entry 59 (directory length 16, which is also the low byte of the first
// left half's offset): two 512x240 pictures from unpacked halves, each with
// its left half's palette; the right halves' palettes (tags 98, 99) are not
// used, and the second picture starts on a cleared canvas.
TEST_F(EtcConvert, PairList) {
  const Pixel none = [](int, int) { return std::uint8_t{0}; };
  EntryBuilder e(16);
  e.add(0, image_block(256, 240, pattern(1), 1)).add(4, image_block(256, 240, pattern(2), 99));
  e.add(8, image_block(256, 240, pattern(3), 3)).add(12, image_block(256, 240, none, 98));
  ASSERT_EQ(e.bytes[0], 16);
  entries[59] = e.bytes;
  run();

  ASSERT_TRUE(sink.refusals.empty()) << sink.refusals.front().name;
  ASSERT_EQ(sink.pictures.size(), 25u);
  expect_picture(11, 59, 512, 240, [](int x, int y) { return x < 256 ? pattern(1)(x, y) : pattern(2)(x - 256, y); }, 1);
  expect_picture(12, 59, 512, 240, [](int x, int y) { return x < 256 ? pattern(3)(x, y) : std::uint8_t{0}; }, 3);
  EXPECT_EQ(picture(12).layout, "pair list");
}

// Entry 85: the second 512x240 picture is composed over the first without a
// clear, so its holes show the first picture's pixels (under its own
// palette, slot 2's). Entry 86: one 512x480 picture, cleared whole, with the
// bottom left quarter's palette.
TEST_F(EtcConvert, QuarterSets) {
  EntryBuilder split(16), whole(16);
  for (int s = 0; s < 4; ++s) {
    split.add(4 * std::size_t(s), pack(sheet(240, pattern(s + 1), std::uint8_t(s + 1))));
    whole.add(4 * std::size_t(s), pack(sheet(240, pattern(s + 5), std::uint8_t(s + 5))));
  }
  entries[85] = split.bytes;
  entries[86] = whole.bytes;
  run();

  ASSERT_TRUE(sink.refusals.empty()) << sink.refusals.front().name;
  const Pixel top = [](int x, int y) { return x < 256 ? pattern(1)(x, y) : pattern(2)(x - 256, y); };
  expect_picture(11, 85, 512, 240, top, 1);
  expect_picture(12, 85, 512, 240, [top](int x, int y) {
    const std::uint8_t over = x < 256 ? pattern(3)(x, y) : pattern(4)(x - 256, y);
    return over != 0 ? over : top(x, y);
  }, 3);
  EXPECT_EQ(picture(12).pixels[0], 1);  // slot 2's hole at (0, 0) shows slot 0's pixel
  expect_picture(13, 86, 512, 480, [](int x, int y) {
    const int s = (y < 240 ? 5 : 7) + (x < 256 ? 0 : 1);
    return pattern(s)(x % 256, y % 240);
  }, 7);
}

// Every picture chosen alone, and a few groups, comes out byte for byte as
// in the full walk. The fixture's sheets are short, so that most pictures
// show what earlier sheets left in the sheet buffer, and entry 85 is a split
// quarter set whose second picture is composed over the first.
TEST_F(EtcConvert, ChosenPicturesComeOutAsInTheFullWalk) {
  EntryBuilder split(16);
  for (int s = 0; s < 4; ++s) split.add(4 * std::size_t(s), pack(sheet(s == 2 ? 100 : 240, pattern(s + 1), std::uint8_t(s + 1))));
  entries[85] = split.bytes;
  EntryBuilder list(12);
  list.add(4, pack(sheet(60, pattern(9), 9))).add(8, tiny_sheet(10));
  list.bytes[0] = 12;
  entries[47] = list.bytes;
  run();
  const RecordingSink full = sink;
  ASSERT_GT(full.pictures.size(), 20u);
  std::vector<std::set<int>> choices = {{}, {11, 12}, {0, 2, 12, 13}};
  for (int n = 0; n < static_cast<int>(full.pictures.size() + full.refusals.size()); ++n) choices.push_back({n});
  for (const std::set<int>& only : choices) {
    sink = RecordingSink();
    sink.only = only;
    convert();
    test::expect_chosen_as_in_full(full, sink);
  }
}

// Each way a picture is refused; the refused picture uses up its number, so
// the numbers of saved and refused pictures together run from 0 without a
// gap.
TEST_F(EtcConvert, Refusals) {
  struct Refused {
    int number;
    int entry;
    FaultKind kind;
    int where = -1;  // the slot of a sheet, or the byte of a slot or half; -1: not checked
    std::int64_t length = -1;  // bytes the fault is about; -1: not checked
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<Block>&)> edit;
    std::vector<Refused> refused;
    int total;
    std::vector<int> warned;
  };
  const Block left = image_block(256, 240, pattern(1), 1);
  const auto pair_entry = [](std::uint32_t left_at, std::uint32_t right_at, Block body) {
    Block e(8);
    put_le24(e, 0, left_at);
    put_le24(e, 4, right_at);
    e.insert(e.end(), body.begin(), body.end());
    return e;
  };
  const Case cases[] = {
      {"empty sheet set", [](auto& es) { es[2].clear(); },
       {{0, 2, FaultKind::slot_past_entry, 4}, {1, 2, FaultKind::slot_past_entry, 8}, {2, 2, FaultKind::slot_past_entry, 12}, {3, 2, FaultKind::slot_past_entry, 20}},
       23, {}},
      {"block offset past the entry", [](auto& es) { put_le24(es[2], 12, 0xFFFFFF); },
       {{2, 2, FaultKind::sheet_past_entry, 3}}, 23, {}},
      {"coded stream cut off", [](auto& es) { es[2].erase(es[2].end() - 10, es[2].end()); },
       {{3, 2, FaultKind::sheet_stream_ends}}, 23, {}},
      {"decoded length above the canvas", [](auto& es) { es[50] = {0, 0, 0, 0, 0x01, 0xB0, 0x04, 0}; },
       {{6, 50, FaultKind::sheet_too_large, -1, 307201}}, 23, {}},
      {"empty packed picture", [](auto& es) { es[49].clear(); }, {{5, 49, FaultKind::sheet_past_entry}}, 23, {}},
      {"sheet-list slot past the entry", [](auto& es) { es[47] = {8, 0, 0, 0, 0x10, 0}; },
       {{4, 47, FaultKind::slot_past_entry, 4}}, 24, {}},
      {"palette from a block under 512 bytes",
       [](auto& es) { es[47] = EntryBuilder(12).add(4, pack(Block(100, 1))).add(8, pack(sheet(1, pattern(1), 2))).bytes; es[47][0] = 12; },
       {{4, 47, FaultKind::palette_short}}, 25, {}},
      {"sheet-list height 0", [](auto& es) { es[47] = EntryBuilder(8).add(4, pack(Block(785, 1))).bytes; es[47][0] = 8; },
       {{4, 47, FaultKind::height_not_positive}}, 24, {}},
      {"empty sheet list", [](auto& es) { es[55].clear(); }, {}, 23, {55}},
      {"empty pair list", [](auto& es) { es[60].clear(); }, {}, 23, {60}},
      {"pair list: left half cut off", [&](auto& es) { es[59] = pair_entry(8, 8, Block(61451, 1)); },
       {{11, 59, FaultKind::half_past_entry, 0}}, 24, {}},
      {"pair list: left palette cut off", [&](auto& es) { es[59] = pair_entry(8, 8, Block(61971, 1)); },
       {{11, 59, FaultKind::half_palette_past_entry}}, 24, {}},
      {"pair list: right half cut off",
       [&](auto& es) {
         Block body = left;
         body.insert(body.end(), 100, 2);
         es[59] = pair_entry(8, 8 + std::uint32_t(left.size()), body);
       },
       {{11, 59, FaultKind::half_past_entry, 4}}, 24, {}},
      {"second quarter-set picture over a refused first", [](auto& es) { put_le24(es[85], 4, 0xFFFFFF); },
       {{11, 85, FaultKind::sheet_past_entry, 1}, {12, 85, FaultKind::composed_over_refused}}, 23, {}},
      {"whole quarter set cut off", [](auto& es) { es[86].erase(es[86].end() - 10, es[86].end()); },
       {{13, 86, FaultKind::sheet_stream_ends, 3}}, 23, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Block> es = entries;
    c.edit(es);
    Workspace w;
    RecordingSink s;
    test::load_archive(w, kEtcSchedule.table_start, kEtcSchedule.entries, es);
    pak2bmp::convert(w, s, kEtcSchedule);

    ASSERT_EQ(s.refusals.size(), c.refused.size());
    for (std::size_t i = 0; i < c.refused.size(); ++i) {
      EXPECT_EQ(s.refusals[i].number, c.refused[i].number);
      EXPECT_EQ(s.refusals[i].entry, c.refused[i].entry);
      const Fault& f = s.refusals[i].fault;
      EXPECT_EQ(f.kind, c.refused[i].kind);
      if (c.refused[i].where >= 0) {
        const std::uint64_t where = f.piece == Piece::slot_sheet ? f.slot : f.position;
        EXPECT_EQ(where, std::uint64_t(c.refused[i].where));
      }
      if (c.refused[i].length >= 0) {
        EXPECT_EQ(f.length, std::uint64_t(c.refused[i].length));
      }
    }
    std::vector<int> numbers;
    for (const SavedPicture& p : s.pictures) numbers.push_back(p.number);
    for (const auto& r : s.refusals) numbers.push_back(r.number);
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> all(std::size_t(c.total));
    for (int n = 0; n < c.total; ++n) all[std::size_t(n)] = n;
    EXPECT_EQ(numbers, all);
    std::vector<int> warned;
    for (const auto& wn : s.warnings) warned.push_back(wn.first);
    EXPECT_EQ(warned, c.warned);
  }
}

}  // namespace
}  // namespace pak2bmp

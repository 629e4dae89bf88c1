#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "convert/drawing.hpp"
#include "convert/schedule.hpp"
#include "convert/op.hpp"
#include "convert/index.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp {
namespace {

using test::load_archive;
using test::put_le24;
using test::RecordingSink;

struct Expected {
  int position, w, h;
};

std::vector<Expected> pictures_of(int j, int dir_len) {
  std::vector<Expected> out;
  for (const auto& p : op_pictures(j, dir_len)) out.push_back({p.position, p.width, p.height});
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.position == b.position && a.w == b.w && a.h == b.h;
}

TEST(OpSchedule, PicturesByEntryAndDirectoryLength) {
  EXPECT_TRUE(pictures_of(0, 255).empty());
  for (int j : {17, 18, 20, 22, 23, 50, 71, 72, 74}) EXPECT_TRUE(pictures_of(j, 255).empty()) << j;
  // Entry 1 walks from position 4; entry 2 leaves its last slot out.
  EXPECT_EQ(pictures_of(1, 12), (std::vector<Expected>{{4, 256, 256}, {8, 256, 256}}));
  EXPECT_EQ(pictures_of(2, 12), (std::vector<Expected>{{0, 256, 240}, {4, 256, 240}}));
  EXPECT_TRUE(pictures_of(2, 4).empty());
  EXPECT_TRUE(pictures_of(1, 4).empty());
  // Fixed walks ignore the directory length.
  EXPECT_EQ(pictures_of(16, 0).size(), 4u);
  EXPECT_EQ(pictures_of(21, 200), (std::vector<Expected>{{0, 160, 120}}));
  // Entry 13 skips position 20.
  EXPECT_EQ(pictures_of(13, 28), (std::vector<Expected>{{4, 256, 256}, {8, 256, 256}, {12, 320, 240},
                                                         {16, 320, 240}, {24, 256, 256}}));
  // Entry 14's widths by position.
  std::vector<int> widths;
  for (const auto& p : pictures_of(14, 48)) widths.push_back(p.w);
  EXPECT_EQ(widths, (std::vector<int>{256, 104, 224, 224, 192, 128, 64, 64, 128, 256, 256}));
  EXPECT_EQ(pictures_of(14, 48)[1].h, 256);
  // Entry 75 skips position 8.
  EXPECT_EQ(pictures_of(75, 16), (std::vector<Expected>{{0, 256, 256}, {4, 256, 256}, {12, 256, 240}}));
  // A length that is not a multiple of 4 counts every position below it.
  EXPECT_EQ(pictures_of(3, 10).size(), 3u);
  EXPECT_EQ(pictures_of(24, 0), (std::vector<Expected>{{0, 320, 240}}));
  EXPECT_TRUE(op_pictures(24, 0)[0].whole_entry);
  // Every directory length at its largest: 2,456 pictures in all.
  std::size_t total = 0;
  for (int j = 0; j < kOpSchedule.entries; ++j) total += op_pictures(j, 255).size();
  EXPECT_EQ(total, 2456u);
}

// An image block of W x H whose header, gap, pixels and palette are all
// distinct and recognisable.
std::vector<std::uint8_t> block(int w, int h, std::uint8_t seed) {
  std::vector<std::uint8_t> b(532 + std::size_t(w) * h);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

void append(std::vector<std::uint8_t>& entry, std::size_t at, const std::vector<std::uint8_t>& b) {
  if (entry.size() < at + b.size()) entry.resize(at + b.size());
  std::copy(b.begin(), b.end(), entry.begin() + static_cast<std::ptrdiff_t>(at));
}

void expect_picture(const test::SavedPicture& p, const std::vector<std::uint8_t>& b, int w, int h) {
  ASSERT_EQ(p.width, w);
  ASSERT_EQ(p.height, h);
  const std::size_t n = std::size_t(w) * h;
  EXPECT_EQ(p.pixels, std::vector<std::uint8_t>(b.begin() + 12, b.begin() + 12 + static_cast<std::ptrdiff_t>(n)));
  EXPECT_EQ(p.palette, std::vector<std::uint8_t>(b.begin() + 20 + static_cast<std::ptrdiff_t>(n), b.end()));
}

TEST(ConvertOp, WalksTheScheduleAndNumbersWithoutGaps) {
  std::vector<std::vector<std::uint8_t>> entries(kOpSchedule.entries);
  entries[0] = {12, 0, 0, 0, 16, 0, 0, 0};  // no handling: never converted
  // Entry 6: directory length 10, three 160 x 120 slots; byte 3 of a slot is junk.
  const auto small_a = block(160, 120, 1), small_b = block(160, 120, 2);
  entries[6] = {10, 0, 0, 0xEE, 0, 0, 0, 0x77, 0, 0, 0, 0, 0};
  put_le24(entries[6], 0, 0x100);
  entries[6][0] = 10;  // the directory length is also slot 0's lowest byte: block at 0x10A
  put_le24(entries[6], 4, 0x10A);
  put_le24(entries[6], 8, 0x10A + small_a.size());
  append(entries[6], 0x10A, small_a);
  append(entries[6], 0x10A + small_a.size(), small_b);
  // Entry 21: one picture from slot 0 whatever byte 0 holds.
  entries[21] = {};
  put_le24(entries[21], 0, 0x40);
  append(entries[21], 0x40, small_b);
  // Entry 24: the whole entry is one 320 x 240 block.
  const auto whole = block(320, 240, 3);
  entries[24] = whole;

  Workspace ws;
  load_archive(ws, kOpSchedule.table_start, kOpSchedule.entries, entries);
  RecordingSink sink;
  convert(ws, sink, kOpSchedule);

  ASSERT_EQ(sink.countdowns.size(), 76u);
  EXPECT_EQ(sink.countdowns.front(), 75);
  EXPECT_EQ(sink.countdowns.back(), 0);
  EXPECT_EQ(sink.countdown_digits, 2);
  // Entry 16 is empty here, yet its four fixed slots each take a number;
  // entries 25 to 49 are empty too: each refuses its one picture.
  EXPECT_EQ(sink.refusals.size(), 4u + 25);
  ASSERT_EQ(sink.pictures.size(), 5u);
  EXPECT_EQ(sink.pictures[0].name, "OP000.BMP");
  expect_picture(sink.pictures[0], small_a, 160, 120);  // slot 0 -> 0x10A
  expect_picture(sink.pictures[1], small_a, 160, 120);  // slot 4 -> 0x10A
  expect_picture(sink.pictures[2], small_b, 160, 120);
  EXPECT_EQ(sink.pictures[3].entry, 21);
  expect_picture(sink.pictures[3], small_b, 160, 120);
  EXPECT_EQ(sink.pictures[3].name, "OP007.BMP");
  EXPECT_EQ(sink.pictures[4].name, "OP008.BMP");
  EXPECT_EQ(sink.pictures[4].entry, 24);
  expect_picture(sink.pictures[4], whole, 320, 240);
}

// A walk that wants only some pictures makes exactly those, as the full
// walk makes them, and keeps the numbering; the refusals of the others are
// not made either.
TEST(ConvertOp, ChosenPicturesComeOutAsInTheFullWalk) {
  std::vector<std::vector<std::uint8_t>> entries(kOpSchedule.entries);
  const auto small_a = block(160, 120, 1), small_b = block(160, 120, 2);
  entries[6] = {};
  put_le24(entries[6], 0, 0x10);
  put_le24(entries[6], 4, 0x10 + small_a.size());
  entries[6][0] = 12;
  put_le24(entries[6], 8, 0x10);
  append(entries[6], 0x10, small_a);
  append(entries[6], 0x10 + small_a.size(), small_b);
  entries[24] = block(320, 240, 3);
  Workspace ws;
  load_archive(ws, kOpSchedule.table_start, kOpSchedule.entries, entries);
  RecordingSink full;
  convert(ws, full, kOpSchedule);
  ASSERT_EQ(full.pictures.size(), 4u);  // 0 to 2 from entry 6, 8 from entry 24; 3 to 7 refused
  for (const std::set<int>& only : std::vector<std::set<int>>{{0}, {1}, {2}, {8}, {3}, {1, 8}, {2, 4}, {}}) {
    RecordingSink chosen;
    chosen.only = only;
    convert(ws, chosen, kOpSchedule);
    test::expect_chosen_as_in_full(full, chosen);
    EXPECT_TRUE(ws.drawing);
  }
}

TEST(ConvertOp, RefusedPicturesUseUpTheirNumbers) {
  std::vector<std::vector<std::uint8_t>> entries(kOpSchedule.entries);
  const auto good = block(160, 120, 9);
  // Entry 6: slot 0 fine, slot 4 points past the entry, slot 8 fine again.
  entries[6] = {};
  put_le24(entries[6], 0, 0x0C);
  put_le24(entries[6], 4, 0xFFFFFF);
  put_le24(entries[6], 8, 0x0C);
  entries[6][0] = 12;
  append(entries[6], 0x0C, good);
  // Entry 8: the directory's last slot is cut off by the end of the entry.
  entries[8] = {8, 0, 0, 0, 0};
  // Entry 16: fixed four slots, but the entry is six bytes long.
  entries[16] = {0x10, 0, 0, 0, 0x10, 0};
  // Entry 21: fine.
  put_le24(entries[21], 0, 4);
  append(entries[21], 4, good);
  // Entry 24: one byte short of its block.
  entries[24] = block(320, 240, 5);
  entries[24].pop_back();

  Workspace ws;
  load_archive(ws, kOpSchedule.table_start, kOpSchedule.entries, entries);
  RecordingSink sink;
  convert(ws, sink, kOpSchedule);

  std::vector<std::string> saved, refused;
  for (const auto& p : sink.pictures) saved.push_back(p.name);
  for (const auto& r : sink.refusals) refused.push_back(r.name);
  // Entry 8's slot 0 names a block at 8, which the entry does not hold; its
  // slot 4 lies past the entry.
  EXPECT_EQ(saved, (std::vector<std::string>{"OP000.BMP", "OP002.BMP", "OP009.BMP"}));
  // 25 to 49 are empty: 25 more refusals after entry 24's.
  ASSERT_EQ(refused.size(), 1u + 2 + 4 + 1 + 25);
  EXPECT_EQ(std::vector<std::string>(refused.begin(), refused.begin() + 8),
            (std::vector<std::string>{"OP001.BMP", "OP003.BMP", "OP004.BMP", "OP005.BMP", "OP006.BMP",
                                      "OP007.BMP", "OP008.BMP", "OP00A.BMP"}));
  EXPECT_EQ(sink.refusals[0].fault.kind, FaultKind::block_past_entry);
  EXPECT_EQ(sink.refusals[0].fault.offset, 0xFFFFFFu);
  EXPECT_EQ(sink.refusals[2].fault.kind, FaultKind::slot_past_entry);
  EXPECT_EQ(sink.refusals[2].fault.position, 4u);
  expect_picture(sink.pictures[1], good, 160, 120);
  // Empty entries with a directory give no picture and one warning each.
  int empty_warnings = 0;
  for (const auto& [entry, fault] : sink.warnings) {
    if (fault.kind == FaultKind::directory_empty) ++empty_warnings;
  }
  EXPECT_GT(empty_warnings, 20);
}

}  // namespace
}  // namespace pak2bmp

// The layout step over tiny hand-made archives: where a changed sheet's new
// coding goes (in place when it is no longer, growing where it ends its
// entry, appended where its reference may move, spliced in at a fixed
// place), what an own copy that slot 0 names is padded to, the table that
// follows the entries' new lengths, and the entry buffer's limit.

#include "pack/layout.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "convert/adv.hpp"
#include "convert/schedule.hpp"
#include "convert/workspace.hpp"
#include "imaging/flagrun.hpp"
#include "support/entry_fixture.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp::pack {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// A sheet of 2 rows: row 0 is 1 + x % 100, where no byte repeats the one
// before it, so each is a literal of the coding; row 1 is 0, a run.
std::uint8_t literal_row(int x, int y) { return static_cast<std::uint8_t>(y == 0 ? 1 + x % 100 : 0); }

const ByteVec& sheet() {
  static const ByteVec s = test::packed_sheet(2, literal_row);
  return s;
}

ByteVec composite() { return test::adv_composite({{0, 0, 8, 2, 0, 0}}, sheet()); }

// The decoded position of sheet pixel (x, y).
std::size_t at(int x, int y) { return static_cast<std::size_t>(sheet_byte(x, y)); }

// Changes of the decoded bytes of a storage, as an edit would leave them.
using Change = std::function<void(std::vector<std::uint8_t>& decoded)>;

// The storage of the `nth` packed block (in decode order) of entry j.
Storage& packed(ArchiveModel& m, int j, int nth = 0) {
  for (Storage& s : m.storages) {
    if (s.kind == StorageKind::packed && s.entry == j && nth-- == 0) return s;
  }
  ADD_FAILURE() << "no such block";
  return m.storages.front();
}

void change(Storage& s, const Change& c) {
  s.current = s.original;
  c(s.current);
}

std::uint32_t value(const ByteVec& index, const Schedule& s, int v) {
  return *le32(Bytes(index), 4 * std::uint64_t(s.table_start + v));
}

ByteVec entry_of(const Layout& l, const Schedule& s, int j) {
  return ByteVec(l.archive.begin() + value(l.index, s, j), l.archive.begin() + value(l.index, s, j + 1));
}

// The decoded bytes of the packed block at `offset` of an entry, and in
// `coded` the bytes of its coding.
ByteVec decoded_at(const ByteVec& entry, std::uint32_t offset, std::size_t* coded = nullptr) {
  std::vector<std::uint8_t> out(kSheetBufSize);
  const UnpackResult r = flagrun_unpack(Bytes(entry).subspan(offset), out);
  EXPECT_EQ(r.status, UnpackStatus::ok);
  out.resize(r.length);
  if (coded != nullptr) *coded = r.consumed;
  return out;
}

enum class Lands { in_place, appended, spliced };

TEST(Layout, WhereANewCodingGoes) {
  struct Case {
    std::string name;
    std::vector<ByteVec> entries;  // ADV entries
    int block;                     // the packed block of entry 0 changed: 0 the first decoded
    Change edit;
    Lands lands;
    std::int64_t growth;  // bytes entry 0 gains
  };
  ByteVec with_junk = composite();
  with_junk.insert(with_junk.end(), 16, 0xEE);  // bytes no one reads after the sheet
  const ByteVec two_half = test::adv_two_half(sheet(), sheet());
  const std::vector<Case> cases = {
      // A literal for a literal: the same number of literals. The sheet does
      // not end its entry, so only its length keeps it where it is.
      {"a coding of the same length, in place", {with_junk, composite()}, 0,
       [](ByteVec& d) { d[at(3, 0)] = 99; }, Lands::in_place, 0},
      // A byte equal to the literal before it costs no literal: one byte fewer.
      {"a shorter coding, in place, the old last byte staying", {with_junk, composite()}, 0,
       [](ByteVec& d) { d[at(3, 0)] = d[at(2, 0)]; }, Lands::in_place, 0},
      // A byte in a run: two literals more (itself, and the run's 0 after it).
      {"a longer coding that ends its entry grows where it is", {composite(), composite()}, 0,
       [](ByteVec& d) { d[at(10, 1)] = 5; }, Lands::in_place, 2},
      {"a longer coding with bytes after it is appended", {with_junk, composite()}, 0,
       [](ByteVec& d) { d[at(10, 1)] = 5; }, Lands::appended, static_cast<std::int64_t>(sheet().size()) + 2},
      {"a longer left sheet at byte 8 is spliced in", {two_half, composite()}, 0,
       [](ByteVec& d) { d[at(10, 1)] = 5; }, Lands::spliced, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ArchiveFiles files = test::archive_files(kAdvSchedule, c.entries);
    ArchiveModel m = model_archive(kAdvSchedule, files.archive, files.index);
    Storage& s = packed(m, 0, c.block);
    change(s, c.edit);
    const ByteVec want = s.current;
    const ByteVec old = c.entries[0];
    const Layout l = lay_out(m, files.archive, files.index);
    ASSERT_TRUE(l.failures.empty());
    EXPECT_EQ(l.changed_entries, std::vector<int>{0});
    const ByteVec now = entry_of(l, kAdvSchedule, 0);
    EXPECT_EQ(static_cast<std::int64_t>(now.size()) - static_cast<std::int64_t>(old.size()), c.growth);
    // The table: entry 0 starts where it did, every value after it moves
    // with its growth; no growth leaves the index as it was.
    for (int v = 0; v <= kAdvSchedule.entries; ++v) {
      EXPECT_EQ(value(l.index, kAdvSchedule, v), value(files.index, kAdvSchedule, v) + (v > 0 ? c.growth : 0)) << v;
    }
    EXPECT_EQ(l.index == files.index, c.growth == 0);
    // Entry 1 is as it was.
    EXPECT_EQ(entry_of(l, kAdvSchedule, 1), c.entries[1]);

    const std::uint32_t offset_was = *le24(Bytes(old), kAdvSheetOffsetAt);
    const std::uint32_t offset_now = *le24(Bytes(now), kAdvSheetOffsetAt);
    const std::uint32_t coding_at = c.block == 0 && c.lands == Lands::spliced ? static_cast<std::uint32_t>(kAdvLeftSheetAt)
                                                                              : offset_now;
    std::size_t coded = 0;
    EXPECT_EQ(decoded_at(now, coding_at, &coded), want) << "the new coding decodes to the changed bytes";
    switch (c.lands) {
      case Lands::in_place:
        EXPECT_EQ(offset_now, offset_was);
        // Every byte before the coding, and after its new end, as it was.
        EXPECT_TRUE(std::equal(old.begin(), old.begin() + offset_was, now.begin()));
        EXPECT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>(offset_was + coded), now.end(),
                               old.begin() + static_cast<std::ptrdiff_t>(offset_was + coded)));
        break;
      case Lands::appended:
        EXPECT_EQ(offset_now, old.size()) << "at the entry's old end";
        EXPECT_TRUE(std::equal(old.begin() + kAdvSheetOffsetAt + 3, old.end(), now.begin() + kAdvSheetOffsetAt + 3))
            << "the old bytes stay";
        break;
      case Lands::spliced:
        // The right sheet's offset moved with the bytes behind the left one,
        // which are the old bytes, moved back.
        EXPECT_EQ(offset_now, offset_was + c.growth);
        EXPECT_EQ(now[kAdvKindAt], old[kAdvKindAt]) << "the kind byte, the decoded length's lowest byte";
        EXPECT_TRUE(std::equal(old.begin() + offset_was, old.end(), now.begin() + offset_now));
        break;
    }
  }
}

TEST(Layout, AnOwnCopyThatSlotZeroNamesKeepsByteZero) {
  // ETC entry 85 with slot 0's reference pointed at an own copy of its
  // sheet, as the solver leaves it: the copy is appended where its offset's
  // lowest byte is byte 0 (16), after zero bytes.
  std::vector<ByteVec> sheets(4, sheet());
  const test::ArchiveFiles files = test::archive_files(kEtcSchedule, test::only_entry(85, test::etc_quarter_set(sheets)));
  ArchiveModel m = model_archive(kEtcSchedule, files.archive, files.index);
  Ref* slot0 = nullptr;
  for (Ref& r : m.refs) {
    if (r.entry == 85 && r.field == 0) slot0 = &r;
  }
  ASSERT_NE(slot0, nullptr);
  ASSERT_TRUE(slot0->low_byte_kept);
  Storage copy = m.storage(slot0->storage);
  copy.placed = false;
  copy.current = copy.original;
  copy.current[at(3, 0)] = 99;
  const ByteVec want = copy.current;
  m.storages.push_back(std::move(copy));
  slot0->storage = storage_id(m.storages.size() - 1);

  const Layout l = lay_out(m, files.archive, files.index);
  ASSERT_TRUE(l.failures.empty());
  const ByteVec old = test::etc_quarter_set(sheets);
  const ByteVec now = entry_of(l, kEtcSchedule, 85);
  const std::uint32_t offset = *le24(Bytes(now), 0);
  EXPECT_EQ(offset & 0xFF, 16u);
  EXPECT_EQ(now[0], 16);
  EXPECT_GE(offset, old.size());
  EXPECT_LT(offset - old.size(), 256u);
  EXPECT_TRUE(std::all_of(now.begin() + static_cast<std::ptrdiff_t>(old.size()), now.begin() + offset,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(decoded_at(now, offset), want);
  EXPECT_TRUE(std::equal(old.begin() + 4, old.end(), now.begin() + 4)) << "the other slots and the old sheets stay";
}

TEST(Layout, AnEntryMayNotPassTheEntryBuffer) {
  const test::ArchiveFiles files = test::archive_files(kAdvSchedule, {composite()});
  ArchiveModel m = model_archive(kAdvSchedule, files.archive, files.index);
  // A sheet that codes to more bytes than an entry may hold: no two bytes
  // in a row alike.
  Storage& s = packed(m, 0);
  s.current.assign(kEntryBufSize, 0);
  for (std::size_t i = 0; i < s.current.size(); ++i) s.current[i] = static_cast<std::uint8_t>(1 + i % 255);
  const Layout l = lay_out(m, files.archive, files.index);
  ASSERT_EQ(l.failures.size(), 1u);
  EXPECT_EQ(l.failures[0].entry, 0);
  EXPECT_EQ(l.failures[0].why.kind, RefusalKind::entry_too_large);
  EXPECT_EQ(l.failures[0].why.limit, kEntryBufSize);
  EXPECT_GT(l.failures[0].why.length, kEntryBufSize);
  EXPECT_FALSE(l.changed());
  EXPECT_EQ(l.archive, files.archive);
  EXPECT_EQ(l.index, files.index);
}

}  // namespace
}  // namespace pak2bmp::pack

/*
 * Loads three entries from a hand-built index and archive through one workspace and one sink,
 * checking after each load the length kept and the warnings added, which pile up from load to
 * load.
 */
#include "convert/drawing.hpp"
#include "convert/index.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/recording_sink.hpp"

namespace pak2bmp {
namespace {

using test::RecordingSink;

TEST(LoadEntry, LoadsOnlyWhatExists) {
  Workspace ws;
  std::vector<std::uint8_t> index(kIndexSize);
  // Entry 0: 0..10; entry 1: 10..4 (ends before it begins); entry 2: 4..2,000,000
  // (longer than entry_buf and past the archive's end).
  test::put_le32(index, 4 * kOpSchedule.table_start, 0);
  // Neighbouring entries share an offset, so four values bound three entries: 10 ends entry 0 and
  // starts entry 1.
  test::put_le32(index, 4 * (kOpSchedule.table_start + 1), 10);
  test::put_le32(index, 4 * (kOpSchedule.table_start + 2), 4);
  test::put_le32(index, 4 * (kOpSchedule.table_start + 3), 2'000'000);
  ws.index_table = index;
  ws.pak = std::make_unique<MemoryArchive>(std::vector<std::uint8_t>(1'000'000, 0xAB));
  RecordingSink sink;
  load_entry(ws, sink, kOpSchedule, 0);
  EXPECT_EQ(ws.entry_len, 10u);
  EXPECT_TRUE(sink.warnings.empty());
  load_entry(ws, sink, kOpSchedule, 1);
  // In unsigned arithmetic 4 - 10 would wrap to a huge length; a backwards entry must load as
  // empty.
  EXPECT_EQ(ws.entry_len, 0u);
  ASSERT_EQ(sink.warnings.size(), 1u);
  EXPECT_EQ(sink.warnings[0].second.kind, FaultKind::entry_backwards);
  load_entry(ws, sink, kOpSchedule, 2);
  EXPECT_EQ(ws.entry_len, kEntryBufSize);
  ASSERT_EQ(sink.warnings.size(), 2u) << "longer than entry_buf; the archive holds enough for the buffer";
  EXPECT_EQ(sink.warnings[1].second.kind, FaultKind::entry_too_long);
  // Moving the start leaves 1,000,000 - 999,990 = 10 bytes to read, while the indexed length,
  // 2,000,000 - 999,990 = 1,000,010, still exceeds the buffer, so this one load adds two warnings.
  test::put_le32(ws.index_table, 4 * (kOpSchedule.table_start + 2), 999'990);
  load_entry(ws, sink, kOpSchedule, 2);
  EXPECT_EQ(ws.entry_len, 10u);
  ASSERT_EQ(sink.warnings.size(), 4u) << "too long, and the archive ends inside the entry";
  EXPECT_EQ(sink.warnings[3].second.kind, FaultKind::archive_ends_in_entry);
  EXPECT_EQ(sink.warnings[3].second.length, 10u);
  EXPECT_EQ(index_value(ws, 2000), 0u) << "values past the index count as 0";
}

}  // namespace
}  // namespace pak2bmp

/*
 * Turns the index table into entry bounds and fills entry_buf from them. read_index has to run
 * before load_entry, which takes its bounds from ws.index_table. Shortfalls go to the sink as
 * warnings, and ws.entry_len tells how many bytes were read all the same.
 */
#include "convert/index.hpp"

#include <algorithm>

namespace pak2bmp {

std::uint32_t index_value(Bytes index_table, int v) {
  if (v < 0) return 0;
  const Bytes table = index_table.first(std::min(index_table.size(), kIndexSize));
  return le32(table, std::uint64_t{4} * static_cast<std::uint64_t>(v)).value_or(0);
}

EntryBounds entry_bounds(Bytes index_table, const Schedule& schedule, int j) {
  return {index_value(index_table, schedule.table_start + j), index_value(index_table, schedule.table_start + j + 1)};
}

void read_index(Workspace& ws, Archive& index_file) {
  // A short read leaves the tail untouched, so it is zeroed first to count as 0.
  std::fill(ws.index_table.begin(), ws.index_table.end(), std::uint8_t{0});
  ws.index_len = index_file.read_at(0, ws.index_table);
}

void countdown(Sink& sink, const Schedule& schedule, int j) {
  sink.countdown(schedule.entries - 1 - j, schedule.countdown_width);
}

void load_entry(Workspace& ws, Sink& sink, const Schedule& schedule, int j) {
  const EntryBounds e = entry_bounds(ws.index_table, schedule, j);
  // Reset before the early return, so a backwards entry does not keep the previous entry's length.
  ws.entry_len = 0;
  if (e.backwards()) {
    Fault f = fault(FaultKind::entry_backwards);
    f.offset = e.start;
    f.limit = e.end;
    sink.warn(j, f);
    return;
  }
  const auto want = static_cast<std::size_t>(e.wanted());
  if (e.length() > kEntryBufSize) {
    Fault f = fault(FaultKind::entry_too_long);
    f.length = e.length();
    f.limit = kEntryBufSize;
    sink.warn(j, f);
  }
  // Without an archive got is 0, which warns below unless want is 0 too.
  const std::size_t got = ws.pak ? ws.pak->read_at(e.start, MutableBytes(ws.entry_buf).first(want)) : 0;
  if (got < want) {
    Fault f = fault(FaultKind::archive_ends_in_entry);
    f.length = got;
    f.limit = want;
    f.offset = e.start;
    sink.warn(j, f);
  }
  ws.entry_len = got;
}

}  // namespace pak2bmp

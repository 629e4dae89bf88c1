#include "convert/index.hpp"

#include <algorithm>

namespace pak2bmp {

std::uint32_t index_value(const Workspace& ws, int v) {
  if (v < 0) return 0;
  return le32(Bytes(ws.index_table), std::uint64_t{4} * static_cast<std::uint64_t>(v)).value_or(0);
}

void read_index(Workspace& ws, Archive& index_file) {
  std::fill(ws.index_table.begin(), ws.index_table.end(), std::uint8_t{0});
  ws.index_len = index_file.read_at(0, ws.index_table);
}

void countdown(Sink& sink, const Schedule& schedule, int j) {
  sink.countdown(schedule.entries - 1 - j, schedule.countdown_width);
}

void load_entry(Workspace& ws, Sink& sink, const Schedule& schedule, int j) {
  const std::uint32_t a = index_value(ws, schedule.table_start + j);
  const std::uint32_t b = index_value(ws, schedule.table_start + j + 1);
  ws.entry_len = 0;
  if (b < a) {
    Fault f = fault(FaultKind::entry_backwards);
    f.offset = a;
    f.limit = b;
    sink.warn(j, f);
    return;
  }
  const std::uint64_t length = b - a;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kEntryBufSize));
  if (length > kEntryBufSize) {
    Fault f = fault(FaultKind::entry_too_long);
    f.length = length;
    f.limit = kEntryBufSize;
    sink.warn(j, f);
  }
  const std::size_t got = ws.pak ? ws.pak->read_at(a, MutableBytes(ws.entry_buf).first(want)) : 0;
  if (got < want) {
    Fault f = fault(FaultKind::archive_ends_in_entry);
    f.length = got;
    f.limit = want;
    f.offset = a;
    sink.warn(j, f);
  }
  ws.entry_len = got;
}

}  // namespace pak2bmp

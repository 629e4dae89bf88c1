/*
 * Loads one archive entry into the workspace's fixed buffer, taking its bounds from two
 * neighbouring index values and reporting bad or short entries as warnings, not failures.
 */
#include "run/entry.hpp"

#include <algorithm>
#include <string>

namespace pak2bmp {

std::uint32_t index_value(const Workspace& ws, int v) {
  if (v < 0) return 0;
  // Values are 4 bytes each, so v = 3 reads at byte 12; a read past the table yields 0.
  return le32(Bytes(ws.index_table), std::uint64_t{4} * static_cast<std::uint64_t>(v)).value_or(0);
}

void load_entry(Workspace& ws, Sink& sink, int table_start, int j) {
  const std::uint32_t a = index_value(ws, table_start + j);
  const std::uint32_t b = index_value(ws, table_start + j + 1);
  // Cleared first so the early return leaves no stale length.
  ws.entry_len = 0;
  if (b < a) {
    sink.warn(j, "the index ends the entry (at " + std::to_string(b) + ") before it begins (at " +
                     std::to_string(a) + "); nothing was read");
    return;
  }
  // Cannot wrap, since b >= a here; 100 and 350 give 250.
  const std::uint64_t length = b - a;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kEntryBufSize));
  if (length > kEntryBufSize) {
    sink.warn(j, "the entry is " + std::to_string(length) + " bytes long; only its first " +
                     std::to_string(kEntryBufSize) + " were read");
  }
  const std::size_t got = ws.pak ? ws.pak->read_at(a, MutableBytes(ws.entry_buf).first(want)) : 0;
  // Compared with the capped size, so an oversized entry alone doesn't trigger this.
  if (got < want) {
    sink.warn(j, "the archive ends inside the entry: " + std::to_string(got) + " of " +
                     std::to_string(want) + " bytes from offset " + std::to_string(a) +
                     " could be read");
  }
  ws.entry_len = got;
}

}  // namespace pak2bmp

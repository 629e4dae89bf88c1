#pragma once
// The index and the entries it describes. INDEX.PAK holds 32-bit
// little-endian offsets; entry j of an archive runs from offset j of its
// table (inclusive) to offset j + 1 (exclusive).

#include <cstdint>

#include "base/archive.hpp"
#include "base/fields.hpp"
#include "convert/schedule.hpp"
#include "convert/sink.hpp"
#include "convert/workspace.hpp"

namespace pak2bmp {

// Value number `v` of an index table (the index file's first 5,608 bytes,
// as far as the file goes); values the table does not hold are 0.
std::uint32_t index_value(Bytes index_table, int v);
inline std::uint32_t index_value(const Workspace& ws, int v) { return index_value(Bytes(ws.index_table), v); }

// Where entry j lies in the archive by the index, and how much of it a load
// brings in: never more than entry_buf holds, nothing when the entry ends
// before it begins.
struct EntryBounds {
  std::uint32_t start = 0, end = 0;
  bool backwards() const { return end < start; }
  std::uint64_t length() const { return backwards() ? 0 : std::uint64_t{end} - start; }
  std::uint64_t wanted() const { return length() < kEntryBufSize ? length() : kEntryBufSize; }
};
EntryBounds entry_bounds(Bytes index_table, const Schedule& schedule, int j);

// Reads the index file into index_table, as far as it goes (at most its
// 5,608 bytes), and sets index_len. A short index is not an error here: the
// caller warns, and the missing values count as 0.
void read_index(Workspace& ws, Archive& index_file);

// The countdown at the start of step j of a schedule: entries - 1 - j.
void countdown(Sink& sink, const Schedule& schedule, int j);

// Brings entry j of the archive into entry_buf, as far as it exists: never
// more than entry_buf holds, never past the end of the archive, nothing when
// the entry ends before it begins. Sets ws.entry_len to the bytes actually
// loaded; each shortfall is reported to the sink as one warning.
void load_entry(Workspace& ws, Sink& sink, const Schedule& schedule, int j);

}  // namespace pak2bmp

#pragma once
// The index and the entries it describes. INDEX.PAK holds 32-bit
// little-endian offsets; entry j of an archive runs from offset j of its
// table (inclusive) to offset j + 1 (exclusive).

#include <cstdint>

#include "run/sink.hpp"
#include "run/workspace.hpp"

namespace pak2bmp {

// Value numbers of each archive's first offset in the index.
inline constexpr int kAdvTableStart = 418;
inline constexpr int kEtcTableStart = 1231;
inline constexpr int kOpTableStart = 1325;

inline constexpr int kAdvEntries = 812;
inline constexpr int kEtcEntries = 93;
inline constexpr int kOpEntries = 76;

// Value number `v` of the index; values the index file did not reach are 0.
std::uint32_t index_value(const Workspace& ws, int v);

// Brings entry j of the archive whose table starts at value `table_start`
// into entry_buf, as far as it exists: never more than entry_buf holds, never
// past the end of the archive, nothing when the entry ends before it begins.
// Sets ws.entry_len to the bytes actually loaded; each shortfall is reported
// to the sink as one warning.
void load_entry(Workspace& ws, Sink& sink, int table_start, int j);

}  // namespace pak2bmp

#pragma once
// From changed storages back to an archive and its table. For each entry
// that an edit changed:
// - changed entry bytes (unpacked blocks) are written where they are;
// - a changed packed sheet is re-encoded with the same decoded length; a
//   coding no longer than the old one is written in its place, the old bytes
//   after it staying; a longer one is appended to the entry where every
//   reference to it may move, and otherwise (ETC byte 4, ADV byte 8) spliced
//   in at its place, the entry's later bytes and the offsets that point at
//   them moving back by the difference;
// - own copies are appended; a block slot 0 points at goes to an offset
//   whose lowest byte is byte 0, padded with zero bytes;
// - the offset fields of moved blocks are rewritten (their fourth byte
//   stays).
// A coding that must stay where it is may not overlap bytes that others
// read; a movable block it overlaps moves to the end instead.
// Then the entry replaces its old bytes in the archive, and every value of
// the archive's table that points at or behind the entry's end (and not past
// the end of the file) moves by the change in length.

#include <cstdint>
#include <map>
#include <vector>

#include "base/fields.hpp"
#include "pack/model.hpp"
#include "pack/rebuild.hpp"
#include "pack/refusal.hpp"

namespace pak2bmp::pack {

struct EntryFailure {
  int entry = 0;
  EditRefusal why;
};

struct Layout {
  std::vector<std::uint8_t> archive;
  std::vector<std::uint8_t> index;
  std::vector<int> changed_entries;
  std::vector<EntryFailure> failures;  // entries that could not be laid out
  bool changed() const { return !changed_entries.empty(); }
};

// `rebuilt` holds the entries rebuilt whole (rebuild.hpp), which take
// their new bytes, with the kept bytes of their old sheet as the storages
// now hold them. Entries are laid out on up to `jobs` threads.
Layout lay_out(const ArchiveModel& model, Bytes archive, Bytes index, const std::map<int, Rebuilt>& rebuilt = {},
               int jobs = 1);

}  // namespace pak2bmp::pack

#pragma once
// The way back from a picture to its bytes. A model of one archive records,
// for every picture the converter makes, where each of its values comes from
// instead of the values themselves: the archive's own walk (the converter,
// convert/machine.hpp) run by the recording machine (recording.hpp).
//
// - A *storage* holds bytes that pictures are made of: the loaded bytes of
//   one entry (unpacked blocks are read from there), or the decoded output
//   of one packed sheet. Edits change storages; the layout turns changed
//   storages back into entry bytes.
// - A *reference* is how a picture reaches a storage: the 24-bit offset in a
//   directory slot or a header field, which may be pointed elsewhere, or a
//   fixed position of the entry, which may not.
// - A *source* is a reference and a position: the byte at that position of
//   what the reference points at (counted from the block's start).
// - The sheet buffer is never cleared, so a rectangle that reads behind its
//   sheet reads what earlier decodes left there. The model keeps the
//   buffer's history as a staircase of layers, the latest on top: a layer
//   covers the positions below its length that no layer above it covers.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fields.hpp"
#include "convert/machine.hpp"
#include "convert/schedule.hpp"
#include "imaging/blit.hpp"

namespace pak2bmp::pack {

// The places of a reference in ArchiveModel::refs and of a storage in
// ArchiveModel::storages, as types of their own, so that neither is taken
// for the other, for a picture's number or for a byte position.
enum class RefId : std::uint32_t {};
enum class StorageId : std::uint32_t {};

constexpr std::size_t slot_of(RefId id) { return static_cast<std::size_t>(id); }
constexpr std::size_t slot_of(StorageId id) { return static_cast<std::size_t>(id); }
constexpr RefId ref_id(std::size_t slot) { return static_cast<RefId>(slot); }
constexpr StorageId storage_id(std::size_t slot) { return static_cast<StorageId>(slot); }

// What a source is: a byte of a block, or one of the two values that are no
// byte of any block.
enum class SrcKind : std::uint8_t {
  byte,     // byte `pos` of what reference `ref` points at
  zero,     // 0, and nothing can change it: a cleared canvas, the sheet buffer before any write
  unknown,  // of no known value: what a damaged step left
};

struct Src {
  SrcKind kind = SrcKind::zero;
  RefId ref{};
  std::uint32_t pos = 0;

  static constexpr Src byte_of(RefId ref, std::uint32_t pos) { return {SrcKind::byte, ref, pos}; }
  static constexpr Src zero() { return {SrcKind::zero, RefId{}, 0}; }
  static constexpr Src unknown() { return {SrcKind::unknown, RefId{}, 0}; }

  bool is_byte() const { return kind == SrcKind::byte; }
  // The source `more` bytes further on: the same for a value that is no byte.
  Src at(std::uint32_t more) const { return is_byte() ? byte_of(ref, pos + more) : *this; }
};

struct Ref {
  int entry = 0;
  RefKind kind = RefKind::field;  // see BlockRef
  std::uint32_t field = 0;        // the offset field, or the fixed start
  // Slot 0 of a directory: the offset's lowest byte is entry byte 0, the
  // directory length, so the block may move only to offsets with that byte.
  bool low_byte_kept = false;
  StorageId storage{};       // the storage it points at
  std::uint32_t base = 0;    // where the block starts in that storage (unpacked blocks)
  std::uint32_t extent = 0;  // bytes an own copy of an unpacked block takes
  StorageId home_storage{};  // where it pointed in the game: a change means a new offset
};

enum class StorageKind : std::uint8_t {
  entry_bytes,  // an entry's loaded bytes; unpacked blocks point into it
  packed,       // the decoded bytes of a packed sheet of the entry
  raw_copy,     // an own copy of an unpacked block, to be appended to the entry
};

struct Storage {
  StorageKind kind = StorageKind::entry_bytes;
  int entry = 0;
  std::uint32_t offset = 0;  // packed: where its coding starts (for a copy: none yet)
  std::uint32_t coded = 0;   // packed: bytes of its coding
  bool placed = true;        // false for copies, which have no bytes in the entry yet
  std::vector<std::uint8_t> original;
  // The bytes edits changed: a few, as positions and values (`patch`, which
  // the solver writes), or all of them (`current`, set whole by a caller
  // that changes much); both empty while unchanged.
  mutable std::unordered_map<std::uint32_t, std::uint8_t> patch;
  mutable std::vector<std::uint8_t> current;

  std::size_t size() const { return current.empty() ? original.size() : current.size(); }
  std::uint8_t at(std::size_t pos) const {
    if (!patch.empty()) {
      if (const auto it = patch.find(static_cast<std::uint32_t>(pos)); it != patch.end()) return it->second;
    }
    return current.empty() ? original[pos] : current[pos];
  }
  // All the bytes as they are now. Where a patch is pending it is applied
  // into `current` first, so that a caller may read them whole (a storage
  // is laid out by one thread at a time).
  const std::vector<std::uint8_t>& bytes() const {
    if (!patch.empty()) {
      if (current.empty()) current = original;
      for (const auto& [pos, value] : patch) current[pos] = value;
      patch.clear();
    }
    return current.empty() ? original : current;
  }
  bool changed() const { return bytes() != original; }
  // Whether an edit wrote any byte (perhaps the value it had).
  bool touched() const { return !patch.empty() || !current.empty(); }
};

// One decode (or copy) into the sheet buffer: its first `length` bytes are
// `block`'s (a byte source at position 0), or of no known value after a
// decode that failed partway.
struct Layer {
  Src block = Src::unknown();
  std::uint32_t length = 0;
};

// Canvas operations of a picture since the canvas was last cleared.
struct Op {
  bool is_copy = false;
  // A copy: canvas bytes [at, at + count) are source bytes src.pos onward,
  // index 0 included (an image block, a packed picture).
  std::uint32_t at = 0, count = 0;
  Src src;
  // A placement (blit): the rectangle, the canvas row length at the time,
  // and the sheet buffer's staircase at the time, the top layer first.
  SheetRect rect{};
  std::int32_t row_length = 0;
  std::vector<Layer> stairs;
};

// Bytes [lo, hi) of what a reference points at that a picture reads.
struct Read {
  RefId ref{};
  std::uint32_t lo = 0, hi = 0;
};

struct PictureModel {
  int number = 0;
  int entry = 0;
  std::string_view layout;  // as the walk names it (convert/adv.hpp's names for ADV)
  std::int32_t width = 0, height = 0;
  bool made = false;         // the converter made it whole; otherwise it refused it
  std::uint64_t cleared = 0;  // canvas bytes that were 0 before the first operation
  std::vector<Op> ops;
  Src palette = Src::unknown();  // colour word i is bytes pos + 2i and pos + 2i + 1
  std::vector<Read> reads;    // everything it reads, for finding who shares what
};

// Entry bytes that something reads as a field (a slot, a header byte, a
// record), so that no rewritten block may overlap them.
struct FieldUse {
  std::uint32_t lo = 0, hi = 0;
};

struct EntryModel {
  std::uint64_t start = 0, end = 0;  // its bytes in the archive, by the table
  bool read = false;                 // the converter loads it
  bool whole = false;                // it loaded whole: every byte the table gives it
  StorageId storage{};               // its entry_bytes storage, when it is read
  std::vector<FieldUse> fields;
  // A picture of the entry could not be made: bytes added to the entry
  // could change that, so the entry may not grow.
  bool has_refused = false;
};

struct ArchiveModel {
  const Schedule* schedule = nullptr;
  std::vector<EntryModel> entries;
  std::vector<Storage> storages;
  std::vector<Ref> refs;
  std::vector<PictureModel> pictures;  // by output number
  // For each reference, the pictures that read through it and what.
  struct Reader {
    int picture = 0;
    std::uint32_t lo = 0, hi = 0;
  };
  std::vector<std::vector<Reader>> readers;

  Ref& ref(RefId id) { return refs[slot_of(id)]; }
  const Ref& ref(RefId id) const { return refs[slot_of(id)]; }
  Storage& storage(StorageId id) { return storages[slot_of(id)]; }
  const Storage& storage(StorageId id) const { return storages[slot_of(id)]; }
  // The storage a reference points at.
  const Storage& storage_of(RefId id) const { return storage(ref(id).storage); }
  EntryModel& entry(int j) { return entries[static_cast<std::size_t>(j)]; }
  const EntryModel& entry(int j) const { return entries[static_cast<std::size_t>(j)]; }
  const PictureModel& picture(int number) const { return pictures[static_cast<std::size_t>(number)]; }
  const std::vector<Reader>& readers_of(RefId id) const { return readers[slot_of(id)]; }
};

// Models the archive `archive` as the converter of `schedule` reads it, with
// the index bytes `index` (as far as the file goes).
ArchiveModel model_archive(const Schedule& schedule, Bytes archive, Bytes index);

// Forgets every read of picture `number`: it was rebuilt to read bytes of
// its own only, so no edit of another picture can change it any more.
void forget_reads(ArchiveModel& model, int number);

// Where one pixel of a picture comes from: the sources placed over it in
// drawing order, and what lies below them.
enum class Below : std::uint8_t {
  zero,     // a cleared canvas: index 0
  copy,     // srcs[0] is a copy, shown whatever its value
  unknown,  // canvas bytes an earlier picture left: not editable
};

struct PixelStack {
  std::vector<Src> srcs;
  Below below = Below::zero;
};

// The stack of pixel i of a picture, worked out from its operations.
void stack_of(const PictureModel& picture, std::size_t pixel, PixelStack& out);

// The pixels of a picture that read byte `pos` of what reference `ref`
// points at (appended to `out`, perhaps more than once).
void pixels_reading(const PictureModel& picture, RefId ref, std::uint32_t pos, std::vector<std::size_t>& out);

// The sheet buffer position of a placement's pixel, resolved through its
// staircase.
Src resolve(const std::vector<Layer>& stairs, std::int64_t sheet_pos);

// The sheet buffer positions a placement reads, its first and its last.
std::pair<std::int64_t, std::int64_t> sheet_span(const SheetRect& r);

}  // namespace pak2bmp::pack

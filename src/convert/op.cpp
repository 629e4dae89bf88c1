// OP.PAK: 76 entries of uncompressed image blocks, mostly listed in each
// entry's directory (4-byte slots whose bytes 0-2 give a block offset, with
// the directory length in byte 0). The size of each picture is fixed by the
// schedule below, never read from the block.

#include "convert/op.hpp"

#include <string_view>

#include "convert/schedule.hpp"
#include "convert/walk.hpp"

namespace pak2bmp {

namespace {

struct Size {
  int w, h;
};

constexpr std::string_view kImageBlock = "image block";
constexpr std::string_view kWholeEntryBlock = "image block (whole entry)";

constexpr Size k256x256{256, 256}, k256x240{256, 240}, k320x240{320, 240}, k160x120{160, 120};

enum class Bound { none, dir_len, dir_len_minus_4, fixed_16, fixed_4, whole_entry };

struct Walk {
  Bound bound = Bound::none;
  int start = 0;
  Size size{};  // for entries with one size throughout
};

Walk schedule(int j) {
  if (j == 1 || j == 73) return {Bound::dir_len, 4, k256x256};
  if (j == 2) return {Bound::dir_len_minus_4, 0, k256x240};
  if ((j >= 3 && j <= 5) || j == 7 || (j >= 9 && j <= 11) || j == 15) return {Bound::dir_len, 0, k320x240};
  if (j == 6 || j == 8 || j == 12) return {Bound::dir_len, 0, k160x120};
  if (j == 13 || j == 14) return {Bound::dir_len, 4, {}};
  if (j == 16) return {Bound::fixed_16, 0, k320x240};
  if (j == 19 || (j >= 51 && j <= 70)) return {Bound::dir_len, 0, k256x240};
  if (j == 21) return {Bound::fixed_4, 0, k160x120};
  if (j >= 24 && j <= 49) return {Bound::whole_entry, 0, k320x240};
  if (j == 75) return {Bound::dir_len, 0, {}};
  return {};  // 0, 17, 18, 20, 22, 23, 50, 71, 72, 74: nothing
}

// Entries 13, 14 and 75 change size by slot position; a width of 0 marks a
// skipped position.
Size size_by_position(int j, int p) {
  if (j == 13) {
    if (p == 20) return {0, 0};
    if (p == 12 || p == 16) return k320x240;
    return k256x256;
  }
  if (j == 14) {
    switch (p) {
      case 4: return k256x240;
      case 8: return {104, 256};
      case 12: case 16: return {224, 240};
      case 20: return {192, 240};
      case 24: case 36: return {128, 240};
      case 28: case 32: return {64, 240};
      default: return k256x240;
    }
  }
  // 75
  if (p == 0 || p == 4) return k256x256;
  if (p == 8) return {0, 0};
  return k256x240;
}

}  // namespace

bool op_reads_directory_length(int j) {
  const Bound b = schedule(j).bound;
  return b == Bound::dir_len || b == Bound::dir_len_minus_4;
}

std::vector<OpPicture> op_pictures(int j, int dir_len) {
  const Walk w = schedule(j);
  std::vector<OpPicture> out;
  int bound = 0;
  switch (w.bound) {
    case Bound::none: return out;
    case Bound::whole_entry: out.push_back({0, w.size.w, w.size.h, true}); return out;
    case Bound::dir_len: bound = dir_len; break;
    case Bound::dir_len_minus_4: bound = dir_len - 4; break;
    case Bound::fixed_16: bound = 16; break;
    case Bound::fixed_4: bound = 4; break;
  }
  const bool by_position = (j == 13 || j == 14 || j == 75);
  for (int p = w.start; p < bound; p += 4) {
    const Size s = by_position ? size_by_position(j, p) : w.size;
    if (s.w == 0) continue;  // skipped position: no picture, no number
    out.push_back({p, s.w, s.h, false});
  }
  return out;
}

void convert_op(Machine& m, int j, Carry& carry) {
  m.countdown(j);
  EntryWalk entry(m, j);
  int dir_len = 0;
  if (op_reads_directory_length(j)) {
    const auto len = entry.directory_length();
    if (!len) return;
    dir_len = static_cast<int>(*len);
  }
  for (const OpPicture& p : op_pictures(j, dir_len)) {
    // Each picture is its own block: nothing of it is seen by a later one.
    const int number = carry.next_number++;
    m.drawing(m.wanted(number));
    const std::uint64_t extent = kBlockExtra + std::uint64_t(p.width) * std::uint64_t(p.height);
    BlockRef block{RefKind::fixed, 0, 0, static_cast<std::uint32_t>(extent)};
    Fault why;
    if (!p.whole_entry) {
      const auto position = static_cast<std::uint32_t>(p.position);
      const auto offset = entry.slot(position);
      if (offset) {
        block = {RefKind::field, position, *offset, static_cast<std::uint32_t>(extent), position == 0};
      } else {
        why = entry.slot_missing(position);
      }
    }
    if (why.ok()) why = entry.block_picture(block, p.width, p.height);
    entry.finish({m.schedule().tag, number, j, p.whole_entry ? kWholeEntryBlock : kImageBlock}, why);
  }
}

}  // namespace pak2bmp

// OP.PAK: 76 entries of uncompressed image blocks. Most entries list their
// blocks in a directory that is walked from position 0 or 4 up to a bound;
// the picture size of each position is fixed by the archive's schedule.

#include <string>

#include "art.hpp"
#include "directory.hpp"
#include "samples.hpp"

namespace samples {

namespace {

struct Size {
  int w = 0, h = 0;  // 0 x 0: a position that gives no picture
};

enum class Walk { none, length, length_minus_4, fixed, whole_entry };

struct Rule {
  Walk walk = Walk::none;
  int start = 0;
  int fixed_bound = 0;
};

Rule rule(int j) {
  if (j == 1 || j == 13 || j == 14 || j == 73) return {Walk::length, 4, 0};
  if (j == 2) return {Walk::length_minus_4, 0, 0};
  if ((j >= 3 && j <= 12) || j == 15 || j == 19 || (j >= 51 && j <= 70) || j == 75) return {Walk::length, 0, 0};
  if (j == 16) return {Walk::fixed, 0, 16};
  if (j == 21) return {Walk::fixed, 0, 4};
  if (j >= 24 && j <= 49) return {Walk::whole_entry, 0, 0};
  return {};
}

Size size_at(int j, int p) {
  switch (j) {
    case 1: case 73: return {256, 256};
    case 2: case 19: return {256, 240};
    case 6: case 8: case 12: case 21: return {160, 120};
    case 13:
      if (p == 20) return {};
      if (p == 12 || p == 16) return {320, 240};
      return {256, 256};
    case 14: {
      static const Size k14[] = {{0, 0}, {256, 240}, {104, 256}, {224, 240}, {224, 240}, {192, 240},
                                 {128, 240}, {64, 240}, {64, 240}, {128, 240}};
      return p / 4 < 10 ? k14[p / 4] : Size{256, 240};
    }
    case 75:
      if (p == 8) return {};
      return p < 8 ? Size{256, 256} : Size{256, 240};
    default:
      if (j >= 51 && j <= 70) return {256, 240};
      return {320, 240};
  }
}

// Directory lengths (byte 0) of the walked entries; byte 0 of entries 16 and
// 21, which is not a length to them.
int byte0_of(int j, Set set) {
  const bool a = set != Set::b;
  switch (j) {
    case 1: return a ? 12 : 4;
    case 2: return a ? 12 : 4;
    case 3: return a ? 10 : 4;  // not a multiple of 4: positions 0, 4, 8
    case 4: return 0;
    case 5: return 4;
    case 6: return a ? 8 : 5;
    case 7: return 4;
    case 8: return a ? 6 : 0;
    case 9: return 4;
    case 10: return a ? 0 : 4;
    case 11: return 4;
    case 12: return 4;
    case 13: return a ? 26 : 21;  // both pass the skipped position 20
    case 14: return a ? 44 : 4;   // every size of the by-position table
    case 15: return a ? 4 : 3;
    case 16: return a ? 0x40 : 0x04;  // not a length here: four fixed slots
    case 19: return a ? 8 : 4;
    case 21: return a ? 0x08 : 0x00;  // not a length here: one fixed slot
    case 51: return 0;
    case 52: return a ? 8 : 4;
    case 53: return 1;
    case 73: return a ? 8 : 12;
    case 75: return a ? 16 : 8;
    // The noisy set has two pictures in each of these.
    default: return (j >= 51 && j <= 70) ? (set == Set::noisy ? 8 : 4) : 0;
  }
}

std::string size_text(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

Bytes make_picture_block(int j, int p, Size s, bool whole) {
  const auto seed = static_cast<std::uint32_t>(1000 + 64 * j + p);
  std::string label = "OP " + std::to_string(j) + (whole ? std::string() : " P" + std::to_string(p));
  label += " " + size_text(s);
  return image_block(draw_art(s.w, s.h, label, false, static_cast<int>(seed % 4)), make_palette(seed), 0, seed);
}

// The picture of the W x H image block at byte `at` of an entry's bytes:
// pixels from byte 12 of the block, colour words from byte 20 + W x H.
void expect_block(ArchiveModel& m, const Bytes& entry, Origin entry_origin, std::size_t at, Size s) {
  const std::size_t n = static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h);
  Canvas c(s.w, s.h);
  c.copy(entry, entry_origin, at + kBlockHeader, n);
  const std::size_t pal = at + 20 + n;
  m.expect(s.w, s.h, Bytes(entry.begin() + static_cast<std::ptrdiff_t>(pal), entry.begin() + static_cast<std::ptrdiff_t>(pal + kPaletteBytes)),
           c, entry_origin + pal);
}

// Entry 5 of the sharing set: slots 0 and 1 name one block, slot 2 a block
// that starts ten rows into it and runs on past its end, so that its last
// rows show the first block's gap and palette bytes.
Bytes shared_blocks(ArchiveModel& m) {
  const int j = 5;
  const Size s{320, 240};
  DirEntry e(4, 12, 5005);
  const std::uint32_t a = e.add_block(0, make_picture_block(j, 0, s, false));
  e.set_offset(1, a);
  const std::uint32_t b = a + 320 * 10;
  e.set_offset(2, b);
  e.add_junk(b + 532 + 320 * 240 - e.size());
  const Origin origin = new_block();
  expect_block(m, e.bytes(), origin, a, s);
  m.hint(50, 100, -1, true);
  expect_block(m, e.bytes(), origin, a, s);
  m.hint(60, 120, -1, true);
  expect_block(m, e.bytes(), origin, b, s);
  m.hint(70, 50, -1, true);
  e.add_junk(16);
  return e.bytes();
}

Bytes junk_entry(int j, Set set) {
  // Entries without handling: sometimes empty, sometimes a plausible-looking
  // directory whose offsets lead nowhere.
  if (j == 0 && set != Set::b) return {};
  DirEntry e(6, 24, static_cast<std::uint32_t>(50 + j));
  e.add_junk(static_cast<std::size_t>(40 + 13 * j));
  return e.bytes();
}

}  // namespace

ArchiveModel make_op(Set set) {
  ArchiveModel m;
  m.tag = "OP";
  for (int j = 0; j < 76; ++j) {
    const Rule r = rule(j);
    if (r.walk == Walk::none) {
      m.entries.push_back(junk_entry(j, set));
      continue;
    }
    if (r.walk == Walk::whole_entry) {
      Bytes e = make_picture_block(j, 0, {320, 240}, true);
      expect_block(m, e, new_block(), 0, {320, 240});
      if (j % 5 == 0) append(e, junk(100 + static_cast<std::size_t>(j), static_cast<std::uint32_t>(j)));
      m.entries.push_back(std::move(e));
      continue;
    }
    if (set == Set::sharing && j == 5) {
      m.entries.push_back(shared_blocks(m));
      continue;
    }
    const int byte0 = byte0_of(j, set);
    int bound = byte0;
    if (r.walk == Walk::length_minus_4) bound = byte0 - 4;
    if (r.walk == Walk::fixed) bound = r.fixed_bound;
    // Enough slots for what the walk visits and for what byte 0 claims, plus
    // one of junk: the slot after the last one visited must never be used.
    const int reach = bound > byte0 ? bound : byte0;
    const int slots = (reach + 3) / 4 + 1;
    DirEntry e(slots, byte0, static_cast<std::uint32_t>(j));
    const Origin origin = new_block();
    for (int p = r.start; p < bound; p += 4) {
      const Size s = size_at(j, p);
      if (s.w == 0) continue;  // skipped: its slot keeps a junk offset
      const std::uint32_t at = e.add_block(p / 4, make_picture_block(j, p, s, false));
      expect_block(m, e.bytes(), origin, at, s);
    }
    e.add_junk(16);
    m.entries.push_back(e.bytes());
  }
  return m;
}

}  // namespace samples

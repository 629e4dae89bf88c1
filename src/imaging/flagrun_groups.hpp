#pragma once
// The whole-group loop of the flag-run decoder, shared by the portable
// decoder (flagrun.cpp) and the one built for the byte shuffle
// (flagrun_ssse3.cpp, compiled for SSSE3 and called only where the CPU has
// it). Everything here has internal linkage, so each of the two files keeps
// its own copy, compiled for its own instruction set.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/flagrun.hpp"

namespace pak2bmp {
namespace {

// Where a decode stands between two steps: the next source byte, the next
// output position, and the last literal.
struct Cursor {
  std::size_t pos = kPackedHeaderSize;
  std::size_t out = 0;
  std::uint8_t literal = 0;
};

// A whole group, one control byte and at most eight literals, needs nine
// source bytes and eight destination bytes; the loop below runs only while
// that much is left, so inside a group nothing more is checked.
constexpr std::size_t kGroupSource = 9;
constexpr std::size_t kGroupOutput = 8;

// For each control byte c and output byte k of its group: how many of the
// bits 7 down to 7 - k are set. Output byte k of the group is then byte
// kPick[c][k] of the row (last literal, literal 1, literal 2, ...), and
// kPick[c][7] is the number of literals the group uses.
constexpr std::array<std::array<std::uint8_t, 8>, 256> make_pick() {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    unsigned set = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (c & (0x80u >> k)) ++set;
      t[c][k] = static_cast<std::uint8_t>(set);
    }
  }
  return t;
}
alignas(64) constexpr auto kPick = make_pick();

// Eight bytes from p, the first in the lowest position, and back.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

inline void store_le64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Runs of 00 groups at least this long are filled in one go.
constexpr std::size_t kRunGroups = 8;

// A run of groups whose control bytes are 0 repeats the last literal eight
// times each. Fills the output for as many such groups as start at s (at
// most `limit`, at least the first) and returns their number.
inline std::size_t fill_zero_groups(const std::uint8_t* s, std::size_t limit, std::uint8_t* d,
                                    std::uint8_t literal) {
  std::size_t k = 1;
  while (limit - k >= 32 && (load_le64(s + k) | load_le64(s + k + 8) | load_le64(s + k + 16) |
                             load_le64(s + k + 24)) == 0) {
    k += 32;
  }
  while (limit - k >= 8 && load_le64(s + k) == 0) k += 8;
  while (k < limit && s[k] == 0) ++k;
  if (k <= 4) {
    const std::uint64_t fill = literal * 0x0101010101010101ull;
    for (std::size_t g = 0; g < k; ++g) store_le64(d + g * kGroupOutput, fill);
  } else {
    std::memset(d, literal, k * kGroupOutput);
  }
  return k;
}

// Whole groups, from the cursor on. A run of at least eight 00 groups
// (repeats only) becomes a fill, and FF (eight literals) a copy: both are
// taken or not taken for long stretches, and then the next group's position
// does not wait on a bit count. Any other control byte uses at most seven
// literals, so the last literal and the next seven source bytes fit one
// 9-byte row, and `Expand::group(lits, literal, control)` gives the group's
// eight output bytes from it (lits: the eight source bytes after the control
// byte). Single 00 groups take this way too, which keeps the branches
// predictable on mixed pictures. The new last literal is read straight from
// the stream (the byte `Expand::literals(control)` after the control byte),
// which keeps it off the chain that runs through the expansion.
template <class Expand>
void decode_groups(const std::uint8_t* s, std::size_t s_len, std::uint8_t* d, std::size_t n, Cursor& cur) {
  std::size_t pos = cur.pos;
  std::size_t out = cur.out;
  std::uint8_t literal = cur.literal;
  while (n - out >= kGroupOutput && s_len - pos >= kGroupSource) {
    const std::uint8_t control = s[pos];
    if (control == 0x00 && n - out >= kRunGroups * kGroupOutput && load_le64(s + pos) == 0) {
      const std::size_t k = fill_zero_groups(s + pos, std::min((n - out) / kGroupOutput, s_len - pos),
                                             d + out, literal);
      pos += k;
      out += k * kGroupOutput;
      continue;
    }
    if (control == 0xFF) {
      std::memcpy(d + out, s + pos + 1, kGroupOutput);
      literal = s[pos + 8];
      pos += kGroupSource;
      out += kGroupOutput;
      continue;
    }
    store_le64(d + out, Expand::group(load_le64(s + pos + 1), literal, control));
    const std::size_t used = Expand::literals(control);
    const std::uint8_t last = s[pos + used];
    literal = control != 0 ? last : literal;
    pos += 1 + used;
    out += kGroupOutput;
  }
  cur.pos = pos;
  cur.out = out;
  cur.literal = literal;
}

}  // namespace
}  // namespace pak2bmp

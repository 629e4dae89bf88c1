#include "imaging/flagrun.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define PAK2BMP_FLAGRUN_SSSE3 1
#include <immintrin.h>
#endif

namespace pak2bmp {

std::optional<std::uint32_t> flagrun_length(Bytes src) {
  if (!has_bytes(src, 0, kPackedHeaderSize)) return std::nullopt;
  return le24(src, 0);
}

namespace {

// Where a decode stands between two steps: the next source byte, the next
// output position, and the last literal.
struct Cursor {
  std::size_t pos = kPackedHeaderSize;
  std::size_t out = 0;
  std::uint8_t literal = 0;
};

// The header checks shared by both decoders: on success `n` is the decoded
// length and the destination has room for it.
bool check_head(Bytes src, MutableBytes dst, UnpackResult& r, std::size_t& n) {
  const auto len = flagrun_length(src);
  if (!len) {
    r.status = UnpackStatus::no_header;
    return false;
  }
  r.length = *len;
  if (*len > dst.size()) {
    r.status = UnpackStatus::too_large;
    return false;
  }
  n = *len;
  return true;
}

// Decodes bit by bit from a group boundary up to output position n, or until
// the stream runs out.
void decode_bits(Bytes src, MutableBytes dst, std::size_t n, Cursor& c, UnpackResult& r) {
  std::uint8_t control = 0;
  unsigned bits = 0;
  for (; c.out < n; ++c.out) {
    if (bits == 0) {
      if (c.pos >= src.size()) {
        r.status = UnpackStatus::stream_ends;
        break;
      }
      control = src[c.pos++];
    }
    if (control & 0x80) {
      if (c.pos >= src.size()) {
        r.status = UnpackStatus::stream_ends;
        break;
      }
      c.literal = src[c.pos++];
    }
    dst[c.out] = c.literal;
    bits = (bits + 1) & 7;
    control = static_cast<std::uint8_t>(control << 1);
  }
}

// A whole group, one control byte and at most eight literals, needs nine
// source bytes and eight destination bytes; the fast loops below run only
// while that much is left, so inside a group nothing more is checked.
constexpr std::size_t kGroupSource = 9;
constexpr std::size_t kGroupOutput = 8;

// For each control byte c and output byte k of its group: how many of the
// bits 7 down to 7 - k are set. Output byte k of the group is then byte
// kPick[c][k] of the row (last literal, literal 1, literal 2, ...).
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

// Whole groups, portable. A run of at least eight 00 groups (repeats only)
// becomes a fill, and FF (eight literals) a copy. Any other control byte
// uses at most seven literals, so the last literal and the next seven
// source bytes fit one 64-bit row, and output byte k is byte kPick[c][k] of
// that row; single 00 groups take this way too, which keeps the branches
// predictable on mixed pictures. The new last literal is read straight from
// the stream (the byte popcount(c) after the control byte), which keeps it
// off the chain that runs through the expansion.
void decode_groups_portable(const std::uint8_t* s, std::size_t s_len, std::uint8_t* d,
                            std::size_t n, Cursor& cur) {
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
    const std::uint64_t row = (load_le64(s + pos + 1) << 8) | literal;
    const auto& pick = kPick[control];
    std::uint64_t picked = 0;
    for (int k = 7; k >= 0; --k) picked = (picked << 8) | ((row >> (8 * pick[k])) & 0xFF);
    store_le64(d + out, picked);
    // The pick of the last output byte counts every set bit: the group's
    // literals (a table load, where a machine may lack a bit-count
    // instruction).
    const std::size_t used = pick[7];
    const std::uint8_t last = s[pos + used];
    literal = control != 0 ? last : literal;
    pos += 1 + used;
    out += kGroupOutput;
  }
  cur.pos = pos;
  cur.out = out;
  cur.literal = literal;
}

#ifdef PAK2BMP_FLAGRUN_SSSE3
// Eight bytes into the low half of a vector and back, in forms that 32-bit
// x86 has as well.
__attribute__((target("ssse3,popcnt"), always_inline)) inline __m128i low_half(std::uint64_t v) {
  return _mm_set_epi64x(0, static_cast<long long>(v));
}
__attribute__((target("ssse3,popcnt"), always_inline)) inline std::uint64_t low_half_of(__m128i x) {
#ifdef __x86_64__
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
#else
  return std::uint64_t{static_cast<std::uint32_t>(_mm_cvtsi128_si32(x))} |
         std::uint64_t{static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)))} << 32;
#endif
}

// Whole groups with a byte shuffle: the last literal and the eight source
// bytes after the control byte form a 9-byte row in a vector register, and
// one shuffle by kPick[c] gives the group's output for every control byte,
// single 00 groups included, without a branch on it. Runs of at least eight
// 00 groups take the fill, and FF groups the copy. (The loop repeats the
// portable one but for the expansion: a function built for SSSE3 cannot
// share an inlined body with one built for the base instruction set.)
__attribute__((target("ssse3,popcnt"))) void decode_groups_ssse3(const std::uint8_t* s,
                                                                   std::size_t s_len,
                                                                   std::uint8_t* d, std::size_t n,
                                                                   Cursor& cur) {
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
      // Also handled by the shuffle, but as a branch it is taken or not
      // taken for long stretches, and then the next group's position does
      // not wait for a bit count.
      std::memcpy(d + out, s + pos + 1, kGroupOutput);
      literal = s[pos + 8];
      pos += kGroupSource;
      out += kGroupOutput;
      continue;
    }
    const __m128i lits = low_half(load_le64(s + pos + 1));
    const __m128i row = _mm_or_si128(_mm_slli_si128(lits, 1), _mm_cvtsi32_si128(literal));
    const __m128i pick = low_half(load_le64(kPick[control].data()));
    store_le64(d + out, low_half_of(_mm_shuffle_epi8(row, pick)));
    const auto used = static_cast<std::size_t>(std::popcount(control));
    const std::uint8_t last = s[pos + used];
    literal = control != 0 ? last : literal;
    pos += 1 + used;
    out += kGroupOutput;
  }
  cur.pos = pos;
  cur.out = out;
  cur.literal = literal;
}

bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  return yes;
}
#endif

}  // namespace

UnpackResult flagrun_unpack_reference(Bytes src, MutableBytes dst) {
  UnpackResult r;
  std::size_t n = 0;
  if (!check_head(src, dst, r, n)) return r;
  Cursor c;
  decode_bits(src, dst, n, c, r);
  r.consumed = c.pos;
  return r;
}

namespace {

// The whole groups with the widest loop this machine offers, then the last
// groups, where fewer than a whole group's bytes remain on either side, bit
// by bit (and the stream's end if it comes early).
UnpackResult unpack_fast(Bytes src, MutableBytes dst, bool allow_vector) {
  UnpackResult r;
  std::size_t n = 0;
  if (!check_head(src, dst, r, n)) return r;
  Cursor c;
#ifdef PAK2BMP_FLAGRUN_SSSE3
  if (allow_vector && have_ssse3()) {
    decode_groups_ssse3(src.data(), src.size(), dst.data(), n, c);
  } else {
    decode_groups_portable(src.data(), src.size(), dst.data(), n, c);
  }
#else
  (void)allow_vector;
  decode_groups_portable(src.data(), src.size(), dst.data(), n, c);
#endif
  decode_bits(src, dst, n, c, r);
  r.consumed = c.pos;
  return r;
}

}  // namespace

UnpackResult flagrun_unpack(Bytes src, MutableBytes dst) { return unpack_fast(src, dst, true); }

UnpackResult flagrun_unpack_portable(Bytes src, MutableBytes dst) {
  return unpack_fast(src, dst, false);
}

}  // namespace pak2bmp

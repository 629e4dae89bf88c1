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

// A run of groups whose control bytes are 0 repeats the last literal eight
// times each: counts such control bytes from s, at most `limit`.
inline std::size_t zero_controls(const std::uint8_t* s, std::size_t limit) {
  std::size_t k = 0;
  while (limit - k >= 8 && load_le64(s + k) == 0) k += 8;
  while (k < limit && s[k] == 0) ++k;
  return k;
}

// The whole-group loop. `expand` writes the eight output bytes of a control
// byte other than 00 and FF, given the last literal and the eight source
// bytes after the control byte, and returns the new last literal.
template <typename Expand>
inline void decode_groups(const std::uint8_t* s, std::size_t s_len, std::uint8_t* d, std::size_t n,
                          Cursor& c, Expand expand) {
  std::size_t pos = c.pos;
  std::size_t out = c.out;
  std::uint8_t literal = c.literal;
  while (n - out >= kGroupOutput && s_len - pos >= kGroupSource) {
    const std::uint8_t control = s[pos];
    if (control == 0x00) {
      // A run of repeat-only groups becomes one fill. Every such group uses
      // one source byte; the run stops where a whole group no longer fits.
      const std::size_t groups_left = (n - out) / kGroupOutput;
      const std::size_t k = zero_controls(s + pos, std::min(groups_left, s_len - pos));
      if (k <= 4) {
        const std::uint64_t fill = literal * 0x0101010101010101ull;
        for (std::size_t g = 0; g < k; ++g) store_le64(d + out + g * kGroupOutput, fill);
      } else {
        std::memset(d + out, literal, k * kGroupOutput);
      }
      pos += k;
      out += k * kGroupOutput;
    } else if (control == 0xFF) {
      std::memcpy(d + out, s + pos + 1, kGroupOutput);
      literal = s[pos + 8];
      pos += kGroupSource;
      out += kGroupOutput;
    } else {
      literal = expand(control, literal, s + pos + 1, d + out);
      pos += 1 + static_cast<std::size_t>(std::popcount(control));
      out += kGroupOutput;
    }
  }
  c.pos = pos;
  c.out = out;
  c.literal = literal;
}

// Portable expansion: the last literal and the next seven source bytes form
// one 64-bit row, and each output byte is picked from it by shifting. (A
// control byte other than FF uses at most seven literals.)
inline std::uint8_t expand_portable(std::uint8_t control, std::uint8_t literal,
                                    const std::uint8_t* lits, std::uint8_t* out) {
  const std::uint64_t row = (load_le64(lits) << 8) | literal;
  const auto& pick = kPick[control];
  std::uint8_t bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(row >> (8 * pick[k]));
  std::memcpy(out, bytes, 8);
  return bytes[7];
}

void decode_groups_portable(const std::uint8_t* s, std::size_t s_len, std::uint8_t* d,
                            std::size_t n, Cursor& c) {
  decode_groups(s, s_len, d, n, c, expand_portable);
}

#ifdef PAK2BMP_FLAGRUN_SSSE3
// The same pick as one byte shuffle. `flatten` pulls the group loop and the
// expansion into this function, so all of it is built for these features.
__attribute__((target("ssse3,popcnt"))) inline std::uint8_t expand_ssse3(
    std::uint8_t control, std::uint8_t literal, const std::uint8_t* lits, std::uint8_t* out) {
  const std::uint64_t row = (load_le64(lits) << 8) | literal;
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(row));
  const __m128i pick = _mm_cvtsi64_si128(static_cast<long long>(load_le64(kPick[control].data())));
  const auto picked = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi8(v, pick)));
  store_le64(out, picked);
  return static_cast<std::uint8_t>(picked >> 56);
}

__attribute__((target("ssse3,popcnt"), flatten)) void decode_groups_ssse3(
    const std::uint8_t* s, std::size_t s_len, std::uint8_t* d, std::size_t n, Cursor& c) {
  decode_groups(s, s_len, d, n, c, expand_ssse3);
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

UnpackResult flagrun_unpack(Bytes src, MutableBytes dst) {
  UnpackResult r;
  std::size_t n = 0;
  if (!check_head(src, dst, r, n)) return r;
  Cursor c;
#ifdef PAK2BMP_FLAGRUN_SSSE3
  if (have_ssse3()) {
    decode_groups_ssse3(src.data(), src.size(), dst.data(), n, c);
  } else {
    decode_groups_portable(src.data(), src.size(), dst.data(), n, c);
  }
#else
  decode_groups_portable(src.data(), src.size(), dst.data(), n, c);
#endif
  // The last groups, where fewer than a whole group's bytes remain on either
  // side, and the stream's end if it comes early.
  decode_bits(src, dst, n, c, r);
  r.consumed = c.pos;
  return r;
}

}  // namespace pak2bmp

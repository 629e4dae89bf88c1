#include "imaging/flagrun.hpp"

#include "imaging/flagrun_groups.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define PAK2BMP_FLAGRUN_SSSE3 1
#endif

namespace pak2bmp {

#ifdef PAK2BMP_FLAGRUN_SSSE3
// In flagrun_ssse3.cpp, built for SSSE3: the whole groups with a byte
// shuffle. Called only where the CPU has it.
void flagrun_decode_groups_ssse3(const std::uint8_t* s, std::size_t s_len, std::uint8_t* d, std::size_t n,
                                 std::size_t& pos, std::size_t& out, std::uint8_t& literal);
#endif

std::optional<std::uint32_t> flagrun_length(Bytes src) {
  if (!has_bytes(src, 0, kPackedHeaderSize)) return std::nullopt;
  return le24(src, 0);
}

namespace {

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

// The portable expansion: output byte k is picked from a 64-bit row by
// shifts, and the literals are counted by the table (a machine may lack a
// bit-count instruction).
struct PortableExpand {
  static std::uint64_t group(std::uint64_t lits, std::uint8_t literal, std::uint8_t control) {
    const std::uint64_t row = (lits << 8) | literal;
    const auto& pick = kPick[control];
    std::uint64_t picked = 0;
    for (int k = 7; k >= 0; --k) picked = (picked << 8) | ((row >> (8 * pick[k])) & 0xFF);
    return picked;
  }
  static std::size_t literals(std::uint8_t control) { return kPick[control][7]; }
};

#ifdef PAK2BMP_FLAGRUN_SSSE3
bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  return yes;
}
#endif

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
    flagrun_decode_groups_ssse3(src.data(), src.size(), dst.data(), n, c.pos, c.out, c.literal);
  } else {
    decode_groups<PortableExpand>(src.data(), src.size(), dst.data(), n, c);
  }
#else
  (void)allow_vector;
  decode_groups<PortableExpand>(src.data(), src.size(), dst.data(), n, c);
#endif
  decode_bits(src, dst, n, c, r);
  r.consumed = c.pos;
  return r;
}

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

UnpackResult flagrun_unpack(Bytes src, MutableBytes dst) { return unpack_fast(src, dst, true); }

UnpackResult flagrun_unpack_portable(Bytes src, MutableBytes dst) { return unpack_fast(src, dst, false); }

}  // namespace pak2bmp

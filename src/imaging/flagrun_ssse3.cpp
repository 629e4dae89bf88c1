// The flag-run decoder's whole groups with a byte shuffle. This file alone
// is compiled for SSSE3; flagrun.cpp calls it only after checking at run
// time that the CPU has the instructions.

#if defined(__SSSE3__) && defined(__POPCNT__)

#include <immintrin.h>

#include "imaging/flagrun_groups.hpp"

namespace pak2bmp {

namespace {

// The last literal and the eight source bytes after the control byte form a
// 9-byte row in a vector register, and one shuffle by kPick[c] gives the
// group's output for every control byte without a branch on it. (The loads
// and stores are written in forms that 32-bit x86 has as well.)
struct ShuffleExpand {
  static std::uint64_t group(std::uint64_t lits, std::uint8_t literal, std::uint8_t control) {
    const __m128i row = _mm_or_si128(_mm_slli_si128(_mm_set_epi64x(0, static_cast<long long>(lits)), 1),
                                     _mm_cvtsi32_si128(literal));
    const __m128i pick = _mm_set_epi64x(0, static_cast<long long>(load_le64(kPick[control].data())));
    const __m128i picked = _mm_shuffle_epi8(row, pick);
#ifdef __x86_64__
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(picked));
#else
    return std::uint64_t{static_cast<std::uint32_t>(_mm_cvtsi128_si32(picked))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(picked, 4)))} << 32;
#endif
  }
  static std::size_t literals(std::uint8_t control) { return static_cast<std::size_t>(std::popcount(control)); }
};

}  // namespace

void flagrun_decode_groups_ssse3(const std::uint8_t* s, std::size_t s_len, std::uint8_t* d, std::size_t n,
                                 std::size_t& pos, std::size_t& out, std::uint8_t& literal) {
  Cursor cur{pos, out, literal};
  decode_groups<ShuffleExpand>(s, s_len, d, n, cur);
  pos = cur.pos;
  out = cur.out;
  literal = cur.literal;
}

}  // namespace pak2bmp

#endif

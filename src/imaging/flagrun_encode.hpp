#pragma once
// Flag-run coding, the writing side: the shortest coding of a byte string.
// Every output byte costs one control bit, so only the literals decide the
// length; a byte that equals the last literal (0 before the first) is coded
// as a clear bit, every other byte as a set bit and a literal. That is the
// fewest literals any coding can have, and the coding is unique.
//
// Layout: bytes 0-2 the decoded length n (24-bit little-endian), byte 3 0,
// then ceil(n / 8) control bytes, each followed by the literals of its set
// bits. Bits of the final control byte beyond n are 0.

#include <cstddef>
#include <cstdint>

#include "base/fields.hpp"

namespace pak2bmp {

// The largest decoded length the 24-bit header can state.
inline constexpr std::size_t kFlagrunMaxLength = 0xFFFFFF;

// The longest coding of n bytes: header, one control byte per 8 bytes and
// one literal per byte.
constexpr std::uint64_t flagrun_bound(std::uint64_t n) { return 4 + (n + 7) / 8 + n; }

enum class EncodeStatus {
  ok,
  too_long,  // more than kFlagrunMaxLength bytes: the header cannot state it
  no_room,   // the destination is shorter than the coding; nothing written
};

struct EncodeResult {
  EncodeStatus status = EncodeStatus::ok;
  std::size_t length = 0;  // bytes of the coding (also when there is no room)
};

// The length of the shortest coding of `data`, header included.
std::size_t flagrun_encoded_length(Bytes data);

// Writes the shortest coding of `data` to the start of `dst`.
EncodeResult flagrun_encode(Bytes data, MutableBytes dst);

}  // namespace pak2bmp

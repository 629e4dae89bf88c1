#pragma once
// Byte-buffer helpers of the sample maker: little-endian writers that work a
// byte at a time, and junk filler that is repeatable from a seed.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace samples {

using Bytes = std::vector<std::uint8_t>;

inline void put_u8(Bytes& b, std::size_t pos, std::uint32_t v) {
  if (b.size() < pos + 1) b.resize(pos + 1);
  b[pos] = static_cast<std::uint8_t>(v & 0xFF);
}

inline void put_u24(Bytes& b, std::size_t pos, std::uint32_t v) {
  for (std::size_t i = 0; i < 3; ++i) put_u8(b, pos + i, v >> (8 * i));
}

inline void put_u32(Bytes& b, std::size_t pos, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) put_u8(b, pos + i, v >> (8 * i));
}

inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// A small integer hash: the source of every "random" byte, so that one set
// always comes out the same.
inline std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// n bytes of junk, never 0 (so that a reader that takes junk for a length or
// a pixel is noticed).
inline Bytes junk(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(mix(seed * 7919u + static_cast<std::uint32_t>(i)) | 1u);
  }
  return b;
}

// Pads with junk until the size is at least `min_size` and its low byte is
// `low` (a block whose offset doubles as a directory length must start at
// such a position).
inline void pad_to_low_byte(Bytes& b, std::size_t min_size, std::uint8_t low, std::uint32_t seed) {
  std::size_t n = b.size() < min_size ? min_size : b.size();
  while ((n & 0xFF) != low) ++n;
  append(b, junk(n - b.size(), seed));
}

}  // namespace samples

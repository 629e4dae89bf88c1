#pragma once
// Little-endian fields of the archives, read and written a byte at a time
// in a span. Every read checks that its bytes lie inside the span and gives
// nothing when they do not, and every write writes nothing and says so, so
// no caller ever indexes past the bytes it was given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pak2bmp {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// True when bytes [pos, pos + n) lie inside s. Written as a subtraction from
// what is left so that a large pos or n cannot wrap around.
constexpr bool has_bytes(Bytes s, std::uint64_t pos, std::uint64_t n) {
  return pos <= s.size() && s.size() - pos >= n;
}

constexpr std::optional<std::uint32_t> u8_at(Bytes s, std::uint64_t pos) {
  if (!has_bytes(s, pos, 1)) return std::nullopt;
  return s[pos];
}

constexpr std::optional<std::uint32_t> le16(Bytes s, std::uint64_t pos) {
  if (!has_bytes(s, pos, 2)) return std::nullopt;
  return std::uint32_t{s[pos]} | std::uint32_t{s[pos + 1]} << 8;
}

constexpr std::optional<std::uint32_t> le24(Bytes s, std::uint64_t pos) {
  if (!has_bytes(s, pos, 3)) return std::nullopt;
  return std::uint32_t{s[pos]} | std::uint32_t{s[pos + 1]} << 8 |
         std::uint32_t{s[pos + 2]} << 16;
}

constexpr std::optional<std::uint32_t> le32(Bytes s, std::uint64_t pos) {
  if (!has_bytes(s, pos, 4)) return std::nullopt;
  return std::uint32_t{s[pos]} | std::uint32_t{s[pos + 1]} << 8 |
         std::uint32_t{s[pos + 2]} << 16 | std::uint32_t{s[pos + 3]} << 24;
}

// Writes the `width` low bytes of v at pos, lowest first; false (and
// nothing written) when they do not all lie inside s.
constexpr bool set_le(MutableBytes s, std::uint64_t pos, std::uint64_t v, int width) {
  if (!has_bytes(s, pos, static_cast<std::uint64_t>(width))) return false;
  for (int i = 0; i < width; ++i) s[pos + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return true;
}

constexpr bool set_le16(MutableBytes s, std::uint64_t pos, std::uint32_t v) { return set_le(s, pos, v, 2); }
constexpr bool set_le24(MutableBytes s, std::uint64_t pos, std::uint32_t v) { return set_le(s, pos, v, 3); }
constexpr bool set_le32(MutableBytes s, std::uint64_t pos, std::uint32_t v) { return set_le(s, pos, v, 4); }

}  // namespace pak2bmp

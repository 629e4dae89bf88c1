#pragma once
// A finished picture as the writers see it: `pixels` holds width x height
// palette indices, top row first, rows without gaps; `palette` holds 256
// colour words of two bytes, low byte first (red in bits 0-4, green in 5-9,
// blue in 10-14, bit 15 unused). Both are views: the picture owns nothing.

#include <cstdint>

#include "base/fields.hpp"

namespace pak2bmp {

inline constexpr std::size_t kColourWords = 256;
inline constexpr std::size_t kPaletteBytes = 2 * kColourWords;

struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Bytes pixels;
  Bytes palette;
};

// The 8-bit value of a 5-bit component: 8 x c, so full intensity (31) is 248.
constexpr std::uint8_t component8(std::uint16_t colour_word, int shift) {
  return static_cast<std::uint8_t>(((colour_word >> shift) & 0x1F) << 3);
}

// Colour word i of a palette; words the palette does not hold count as 0.
constexpr std::uint16_t colour_word(Bytes palette, std::size_t i) {
  return static_cast<std::uint16_t>(le16(palette, 2 * i).value_or(0));
}

}  // namespace pak2bmp

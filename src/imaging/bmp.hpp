#pragma once
// The BMP writer: an uncompressed Windows bitmap with 8 bits per pixel and a
// 256-entry palette. Header fields are little-endian; rows are stored
// bottom-up, each padded with zeros to a multiple of 4 bytes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/byte_sink.hpp"
#include "base/fields.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

inline constexpr std::size_t kBmpFileHeader = 14;
inline constexpr std::size_t kBmpInfoHeader = 40;
inline constexpr std::size_t kBmpPaletteBytes = 1024;
inline constexpr std::size_t kBmpPixelOffset = kBmpFileHeader + kBmpInfoHeader + kBmpPaletteBytes;

// Bytes of row padding for a width.
constexpr std::uint32_t bmp_row_padding(std::int32_t width) {
  return (4u - (static_cast<std::uint32_t>(width) % 4u)) % 4u;
}

// Size of the whole file.
constexpr std::uint64_t bmp_file_size(std::int32_t width, std::int32_t height) {
  return kBmpPixelOffset + (std::uint64_t(std::uint32_t(width)) + bmp_row_padding(width)) *
                               std::uint64_t(std::uint32_t(height));
}

// Little-endian writers into a fixed buffer, advancing `pos`.
void put_u16(std::span<std::uint8_t> out, std::size_t& pos, std::uint32_t value);
void put_u32(std::span<std::uint8_t> out, std::size_t& pos, std::uint32_t value);

// The palette entry (blue, green, red, 0) of one colour word: each 5-bit
// component becomes 8 x c.
std::array<std::uint8_t, 4> bmp_palette_entry(std::uint16_t colour_word);

// The 54 header bytes and the 1,024 palette bytes. `palette` must hold 512
// bytes; missing colour words count as 0.
std::array<std::uint8_t, kBmpPixelOffset> bmp_head(std::int32_t width, std::int32_t height,
                                                   Bytes palette);

// Writes the whole file: header and palette in one write, then each row
// straight from the pixels, bottom row first, with its padding. Returns
// false when the picture is not consistent (width not positive, height
// negative, pixels shorter than width x height) or a write failed.
[[nodiscard]] bool write_bmp(ByteSink& out, const Picture& picture);

}  // namespace pak2bmp

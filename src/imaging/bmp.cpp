/*
 * Turns a Picture into BMP bytes on a ByteSink. write_bmp validates the picture, has bmp_head
 * build the 1,078 bytes before the pixels, then streams the rows. The put helpers share one `pos`,
 * so the order of calls in bmp_head is the field order of the header.
 */
#include "imaging/bmp.hpp"

#include <algorithm>

namespace pak2bmp {

void put_u16(std::span<std::uint8_t> out, std::size_t& pos, std::uint32_t value) {
  // `pos` moves only if the value was stored.
  if (set_le16(out, pos, value)) pos += 2;
}

void put_u32(std::span<std::uint8_t> out, std::size_t& pos, std::uint32_t value) {
  if (set_le32(out, pos, value)) pos += 4;
}

std::array<std::uint8_t, 4> bmp_palette_entry(std::uint16_t word) {
  // Bits 10-14 give the first byte, blue: 0x7C00 becomes 248, 0, 0, 0.
  return {component8(word, 10), component8(word, 5), component8(word, 0), 0};
}

std::array<std::uint8_t, kBmpPixelOffset> bmp_head(std::int32_t width, std::int32_t height,
                                                   Bytes palette) {
  std::array<std::uint8_t, kBmpPixelOffset> head{};
  std::size_t pos = 0;
  head[pos++] = 0x42;  // 'B'
  head[pos++] = 0x4D;  // 'M'
  // A 3 x 2 picture has 4-byte rows, so 1,078 + 8 = 1,086.
  put_u32(head, pos, static_cast<std::uint32_t>(bmp_file_size(width, height)));
  put_u32(head, pos, 0);  // both reserved fields
  put_u32(head, pos, kBmpPixelOffset);
  put_u32(head, pos, kBmpInfoHeader);
  put_u32(head, pos, static_cast<std::uint32_t>(width));
  put_u32(head, pos, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
  put_u16(head, pos, 1);   // planes
  put_u16(head, pos, 8);   // bits per pixel
  put_u32(head, pos, 0);   // no compression
  put_u32(head, pos, 0);   // image size: left 0
  put_u32(head, pos, 0);   // horizontal resolution
  put_u32(head, pos, 0);   // vertical resolution
  put_u32(head, pos, 256); // colours used
  put_u32(head, pos, 0);   // important colours
  // `pos` is 54 here, and 256 entries of 4 bytes fill the array exactly.
  for (std::size_t i = 0; i < kColourWords; ++i) {
    for (std::uint8_t b : bmp_palette_entry(colour_word(palette, i))) head[pos++] = b;
  }
  return head;
}

bool write_bmp(ByteSink& out, const Picture& picture) {
  const std::int32_t w = picture.width;
  const std::int32_t h = picture.height;
  if (w <= 0 || h < 0) return false;
  // Computed in 64 bits and checked before the first write, so an inconsistent picture produces no
  // output.
  const std::uint64_t need = std::uint64_t(std::uint32_t(w)) * std::uint32_t(h);
  if (picture.pixels.size() < need) return false;
  const auto head = bmp_head(w, h, picture.palette);
  if (!out.write(head)) return false;
  static constexpr std::uint8_t kZeros[4] = {};
  const std::size_t pad = bmp_row_padding(w);
  // `r` is signed so the loop can end below 0; height 0 writes the head alone.
  for (std::int32_t r = h - 1; r >= 0; --r) {
    const Bytes row = picture.pixels.subspan(std::size_t(r) * std::size_t(w), std::size_t(w));
    if (!out.write(row)) return false;
    if (pad != 0 && !out.write(Bytes(kZeros, pad))) return false;
  }
  return true;
}

}  // namespace pak2bmp

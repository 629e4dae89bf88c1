#pragma once
// Test support: BMP and PNG files built byte by byte from their formats, as
// image editors write them, for the readers' tests and the repack tests.
// Written apart from the program's readers, so that they are not checked
// against themselves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_read.hpp"

namespace pak2bmp::test {

using ByteVec = std::vector<std::uint8_t>;

// A copy of `b` cut to its first `n` bytes.
inline ByteVec cut(ByteVec b, std::size_t n) {
  b.resize(n);
  return b;
}

// A damaged file and the fault (and its number) a reader must find in it.
// The file is made when the test runs, not when it is registered, so that
// the allocations of zlib and the builders do not happen before every test
// of the program (one of them limits the memory a child process may take).
struct BadImageCase {
  std::string name;
  ByteVec (*file)();
  ReadFault fault;
  std::uint64_t value = 0;
};

struct BmpLayout {
  std::uint32_t header_size = 40;  // 12: the core header (16-bit sides, three-byte palette entries)
  std::int32_t width = 0;
  std::int32_t height = 0;  // the logical height; `top_down` stores it negative
  bool top_down = false;
  std::uint16_t bits = 8;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;  // the field as written
  std::vector<Rgba> palette;       // entries written
  // Bit-field masks written at byte 54 (red, green, blue, alpha), the first
  // `mask_count` of them; for 32 bits each channel goes where its mask says,
  // and without masks as blue, green, red, then the alpha value.
  std::array<std::uint32_t, 4> masks{};
  int mask_count = 0;
  std::vector<std::uint8_t> indices;  // width x height, top row first (1 to 8 bits)
  std::vector<Rgba> colours;          // width x height, top row first (16, 24, 32 bits; 16 bits
                                      // without masks: 5-5-5, each channel's top 5 bits)
  bool drop_last_padding = false;
  // Compression 1 (8 bits) or 2 (4 bits): the rows run-length coded, each
  // row as runs of equal pixels and, between them, pixels given one by one,
  // ended by the end-of-row mark, the picture by the end mark. `rle`, when
  // not empty, is written as the pixel data instead, as it stands.
  std::vector<std::uint8_t> rle;
};

// The run-length coding (RLE8 for 8 bits, RLE4 for 4) of w x h indices,
// top row first, stored bottom-up, as `bmp_file` writes it.
ByteVec rle_rows(const std::vector<std::uint8_t>& indices, std::int32_t w, std::int32_t h, int bits);

ByteVec bmp_file(const BmpLayout& layout);

// An 8-bit BMP of w x h with `entries` grey palette entries; pixel (x, y) is
// (x + 3y) % entries.
ByteVec simple_bmp(std::int32_t w, std::int32_t h, int entries);

#ifdef PAK2BMP_HAVE_PNG
struct PngLayout {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int colour_type = 3;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  // Samples of each row, top row first, one value per sample (a 16-bit value
  // where the depth is 16); packed and filtered by the builder.
  std::vector<std::vector<std::uint16_t>> rows;
  std::vector<Rgba> palette;  // PLTE (colour type 3)
  ByteVec trns;               // tRNS chunk data, written when not empty
  bool with_plte = true;
  bool interlaced = false;  // Adam7
  // Hostile files. Chunks (type, data) written after the palette and tRNS,
  // before the image data.
  std::vector<std::pair<std::string, ByteVec>> chunks_before_data;
  // The compressed stream goes on after the last row with this many zero
  // bytes: the rows' stream is flushed into the first IDAT chunk, what comes
  // after them (the zeros and the stream's end) follows in IDAT chunks of
  // its own.
  std::uint64_t zeros_after_rows = 0;
  std::size_t idat_bytes = 0;  // the most data of one IDAT chunk; 0: no limit
};

ByteVec png_file(const PngLayout& layout);

// The data of a zTXt chunk whose text is `text_bytes` zeros, compressed.
ByteVec ztxt_data(const std::string& keyword, std::size_t text_bytes);

// The byte position of the data of the `n`th IDAT chunk (from 0) in a PNG file.
std::size_t png_idat_data_at(const ByteVec& file, int n = 0);
#endif

}  // namespace pak2bmp::test

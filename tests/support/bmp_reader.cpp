/*
 * Loads a whole BMP file into memory and unpacks it into a BmpFile for tests to compare. Header
 * fields are kept as stored, without judging them; only what would prevent reading the pixels sets
 * `error` and ends the parse. Callers check `error` first, since fields read before a failure stay
 * filled in.
 */
#include "support/bmp_reader.hpp"

#include <algorithm>
#include <fstream>

namespace pak2bmp::test {

namespace {

// Starts at the highest byte: 36 04 00 00 (hex) gives 0x436, or 1078. There is no bounds check, so
// callers ensure that pos + bytes fits.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t pos, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[pos + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

BmpFile read_bmp(const std::filesystem::path& path) {
  BmpFile bmp;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    bmp.error = "cannot open " + path.string();
    return bmp;
  }
  f.seekg(0, std::ios::end);
  const auto length = static_cast<std::size_t>(f.tellg());
  f.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> b(length);
  std::vector<char> chars(length);
  f.read(chars.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::size_t>(f.gcount()) != length) {
    bmp.error = "cannot read " + path.string();
    return bmp;
  }
  std::copy(chars.begin(), chars.end(), b.begin());
  bmp.file_bytes = b.size();
  // This makes every fixed offset below, up to byte 1077, readable.
  if (b.size() < 54 + 1024) {
    bmp.error = "shorter than the headers and palette";
    return bmp;
  }
  bmp.magic[0] = b[0];
  bmp.magic[1] = b[1];
  bmp.file_size = le(b, 2, 4);
  bmp.reserved = le(b, 6, 4);
  bmp.data_offset = le(b, 10, 4);
  bmp.info_size = le(b, 14, 4);
  bmp.width = static_cast<std::int32_t>(le(b, 18, 4));
  bmp.height = static_cast<std::int32_t>(le(b, 22, 4));
  bmp.planes = static_cast<std::uint16_t>(le(b, 26, 2));
  bmp.bits_per_pixel = static_cast<std::uint16_t>(le(b, 28, 2));
  bmp.compression = le(b, 30, 4);
  bmp.image_size = le(b, 34, 4);
  bmp.x_resolution = le(b, 38, 4);
  bmp.y_resolution = le(b, 42, 4);
  bmp.colours_used = le(b, 46, 4);
  bmp.important_colours = le(b, 50, 4);
  bmp.palette.assign(b.begin() + 54, b.begin() + 54 + 1024);
  // The limits also keep the size arithmetic below small.
  if (bmp.width <= 0 || bmp.height < 0 || bmp.width > 4096 || bmp.height > 4096) {
    bmp.error = "implausible size";
    return bmp;
  }
  const auto w = static_cast<std::size_t>(bmp.width);
  const auto h = static_cast<std::size_t>(bmp.height);
  // Rounds up to a multiple of 4: a width of 150 gives 152.
  const std::size_t stride = (w + 3) / 4 * 4;
  // The offset is compared first because the unsigned subtraction would otherwise wrap.
  if (bmp.data_offset > b.size() || b.size() - bmp.data_offset < stride * h) {
    bmp.error = "pixel rows missing";
    return bmp;
  }
  bmp.pixels.resize(w * h);
  for (std::size_t r = 0; r < h; ++r) {
    const std::size_t from = bmp.data_offset + (h - 1 - r) * stride;  // bottom row first in the file
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(from), w, bmp.pixels.begin() + static_cast<std::ptrdiff_t>(r * w));
    // Nonzero padding only clears the flag; the pixels are still returned.
    for (std::size_t x = w; x < stride; ++x) {
      if (b[from + x] != 0) bmp.padding_zero = false;
    }
  }
  return bmp;
}

}  // namespace pak2bmp::test

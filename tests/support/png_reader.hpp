#pragma once
// A PNG reader for the tests, written from the PNG format itself and not
// from the writer: it walks the chunks, checks every CRC, inflates the
// IDAT stream with zlib and undoes the row filters, for 8-bit paletted
// files only. It keeps what the tests compare.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

namespace pak2bmp::test {

struct DecodedPng {
  std::string error;  // empty when the file could be read
  std::vector<std::string> chunks;  // chunk types in file order
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, compression = 0, filter = 0, interlace = 0;
  std::vector<std::uint8_t> plte;  // 3 bytes per entry
  std::vector<std::uint8_t> trns;
  bool has_trns = false;
  std::vector<std::uint8_t> pixels;  // width x height indices, top row first
  std::vector<std::uint8_t> row_filters;  // each row's filter type, top row first
};

inline std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t p) {
  return std::uint32_t{b[p]} << 24 | std::uint32_t{b[p + 1]} << 16 | std::uint32_t{b[p + 2]} << 8 | b[p + 3];
}

inline DecodedPng decode_png(const std::vector<std::uint8_t>& f) {
  DecodedPng d;
  static constexpr std::array<std::uint8_t, 8> kSig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (f.size() < 8 || !std::equal(kSig.begin(), kSig.end(), f.begin())) {
    d.error = "no PNG signature";
    return d;
  }
  std::vector<std::uint8_t> idat;
  std::size_t p = 8;
  while (true) {
    if (f.size() - p < 12) {
      d.error = "chunk cut off at " + std::to_string(p);
      return d;
    }
    const std::uint32_t len = be32(f, p);
    if (f.size() - p - 12 < len) {
      d.error = "chunk data cut off at " + std::to_string(p);
      return d;
    }
    const std::string type(f.begin() + static_cast<std::ptrdiff_t>(p + 4), f.begin() + static_cast<std::ptrdiff_t>(p + 8));
    const std::uint8_t* data = f.data() + p + 8;
    const uLong crc = crc32(crc32(0, nullptr, 0), f.data() + p + 4, 4 + len);
    if (crc != be32(f, p + 8 + len)) {
      d.error = "bad CRC in " + type;
      return d;
    }
    d.chunks.push_back(type);
    if (type == "IHDR" && len == 13) {
      const std::vector<std::uint8_t> h(data, data + 13);
      d.width = be32(h, 0);
      d.height = be32(h, 4);
      d.bit_depth = h[8];
      d.colour_type = h[9];
      d.compression = h[10];
      d.filter = h[11];
      d.interlace = h[12];
    } else if (type == "PLTE") {
      d.plte.assign(data, data + len);
    } else if (type == "tRNS") {
      d.has_trns = true;
      d.trns.assign(data, data + len);
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + len);
    }
    p += 12 + len;
    if (type == "IEND") break;
  }
  if (p != f.size()) {
    d.error = "bytes after IEND";
    return d;
  }
  if (d.bit_depth != 8 || d.colour_type != 3 || d.interlace != 0) {
    d.error = "not an 8-bit paletted, non-interlaced PNG";
    return d;
  }
  const std::size_t stride = d.width + 1;
  std::vector<std::uint8_t> raw(stride * d.height);
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size()) {
    d.error = "IDAT does not inflate to the rows";
    return d;
  }
  // Row filters with one byte per pixel: each byte is predicted from the one
  // to its left (a), above (b) and above-left (c).
  std::vector<std::uint8_t> prev(d.width, 0), row(d.width);
  for (std::uint32_t y = 0; y < d.height; ++y) {
    const std::uint8_t ft = raw[y * stride];
    d.row_filters.push_back(ft);
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const int v = raw[y * stride + 1 + x];
      const int a = x > 0 ? row[x - 1] : 0, b = prev[x], c = x > 0 ? prev[x - 1] : 0;
      int pred = 0;
      switch (ft) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          const int pp = a + b - c, pa = std::abs(pp - a), pb = std::abs(pp - b), pc = std::abs(pp - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: d.error = "unknown row filter " + std::to_string(ft); return d;
      }
      row[x] = static_cast<std::uint8_t>((v + pred) & 0xFF);
    }
    d.pixels.insert(d.pixels.end(), row.begin(), row.end());
    prev = row;
  }
  return d;
}

// The PLTE bytes a picture's colour words must give: red, green, blue, each
// 5-bit component times 8.
inline std::vector<std::uint8_t> plte_of(const std::vector<std::uint8_t>& colour_words) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < colour_words.size(); i += 2) {
    const unsigned w = colour_words[i] | unsigned{colour_words[i + 1]} << 8;
    out.push_back(static_cast<std::uint8_t>((w & 0x1F) * 8));
    out.push_back(static_cast<std::uint8_t>(((w >> 5) & 0x1F) * 8));
    out.push_back(static_cast<std::uint8_t>(((w >> 10) & 0x1F) * 8));
  }
  return out;
}

}  // namespace pak2bmp::test

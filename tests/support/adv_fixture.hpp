#pragma once
// Test support: ADV entries built by hand. Decoded sheets (a 12-byte
// header, the pixels, 8 bytes, the palette), composite entries (kind byte
// 2, records every 16 bytes from byte 14, the packed sheet after them) and
// two-half entries (the left sheet at byte 8, the right one named by bytes
// 4-6).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/recording_sink.hpp"

namespace pak2bmp::test {

using Buf = std::vector<std::uint8_t>;
using PixelFn = std::function<std::uint8_t(int x, int y)>;

// 512 palette bytes that differ for every seed.
inline Buf palette_of(int seed) {
  Buf p(512);
  for (std::size_t b = 0; b < p.size(); ++b) p[b] = static_cast<std::uint8_t>(seed + static_cast<int>(b));
  return p;
}

inline const PixelFn kBlank = [](int, int) { return std::uint8_t{0}; };

// A decoded sheet of `rows` rows: 12-byte header, the pixels, 8 bytes, the
// palette; `length` pads the block before the palette when it is larger.
inline Buf sheet(int rows, const PixelFn& pixel, int seed, std::size_t length = 0) {
  const std::size_t natural = 12 + 256 * static_cast<std::size_t>(rows) + 8 + 512;
  Buf s(std::max(natural, length));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 256; ++x) s[12 + 256 * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)] = pixel(x, y);
  }
  const Buf p = palette_of(seed);
  std::copy(p.begin(), p.end(), s.end() - 512);
  return s;
}

struct Rec {
  int dx, dy, w, h, sx, sy;
};

// Kind byte 2, the record count, the records every 16 bytes from byte 14,
// and the packed sheet right after them.
inline Buf composite(const std::vector<Rec>& recs, const Buf& decoded) {
  Buf e(14 + 16 * recs.size());
  e[8] = 2;
  e[10] = static_cast<std::uint8_t>(recs.size());
  for (std::size_t j = 0; j < recs.size(); ++j) {
    const Rec& r = recs[j];
    const int fields[6] = {r.dx, r.dy, r.w, r.h, r.sx, r.sy};
    for (int f = 0; f < 6; ++f) e[14 + 16 * j + static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(fields[f]);
  }
  put_le24(e, 4, static_cast<std::uint32_t>(e.size()));
  const Buf packed = flagrun_pack(decoded);
  e.insert(e.end(), packed.begin(), packed.end());
  return e;
}

// The left sheet at byte 8 (its first byte is the kind byte), the right
// sheet after it, named by bytes 4-6.
inline Buf two_half(const Buf& left, const Buf& right) {
  Buf e(8);
  const Buf l = flagrun_pack(left);
  e.insert(e.end(), l.begin(), l.end());
  put_le24(e, 4, static_cast<std::uint32_t>(e.size()));
  const Buf r = flagrun_pack(right);
  e.insert(e.end(), r.begin(), r.end());
  return e;
}

}  // namespace pak2bmp::test

#pragma once
// Test support: tiny hand-made sheets and entries for the repacker's tests.
// A sheet is decoded as 12 header bytes, 256-wide rows, 8 unused bytes and
// the 512-byte palette (colour word i is i unless given), coded with the
// fixtures' flag-run packer, which writes the shortest coding; an ADV
// composite entry is its records followed by its sheet, a two-half entry
// its header followed by its left and right sheets; an ETC quarter set its
// four slots followed by their sheets. The shorter forms at the end take
// decoded sheets and records of plain ints, as the converter's tests write
// them.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "convert/adv.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp::test {

using SheetFill = std::function<std::uint8_t(int x, int y)>;

// The decoded bytes of a sheet of `rows` rows whose pixel (x, y) is
// `fill(x, y)`, with colour word i = `word(i)` (i when not given).
inline std::vector<std::uint8_t> decoded_sheet(int rows, const SheetFill& fill,
                                               const std::function<std::uint16_t(int)>& word = {}) {
  std::vector<std::uint8_t> d(12 + 256 * static_cast<std::size_t>(rows) + 8 + 512, 0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 256; ++x) d[12 + 256 * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)] = fill(x, y);
  }
  for (int i = 0; i < 256; ++i) {
    put_le16(d, d.size() - 512 + 2 * static_cast<std::size_t>(i), word ? word(i) : static_cast<std::uint32_t>(i));
  }
  return d;
}

// The same sheet, packed.
inline std::vector<std::uint8_t> packed_sheet(int rows, const SheetFill& fill,
                                              const std::function<std::uint16_t(int)>& word = {}) {
  return flagrun_pack(decoded_sheet(rows, fill, word));
}

// An ADV composite entry: its records, then its packed sheet.
inline std::vector<std::uint8_t> adv_composite(const std::vector<SpriteRecord>& records,
                                               const std::vector<std::uint8_t>& packed) {
  std::vector<std::uint8_t> e(adv_record_at(records.size()), 0);
  e[kAdvKindAt] = kAdvCompositeKind;
  e[kAdvRecordCountAt] = static_cast<std::uint8_t>(records.size());
  for (std::size_t j = 0; j < records.size(); ++j) {
    const SpriteRecord& r = records[j];
    const std::uint8_t bytes[] = {r.dst_x, r.dst_y, r.width, r.height, r.src_x, r.src_y};
    std::copy(std::begin(bytes), std::end(bytes), e.begin() + static_cast<std::ptrdiff_t>(adv_record_at(j)));
  }
  put_le24(e, kAdvSheetOffsetAt, static_cast<std::uint32_t>(e.size()));
  e.insert(e.end(), packed.begin(), packed.end());
  return e;
}

// An ADV two-half entry: bytes 0-7 (the right sheet's offset at 4-6), the
// left sheet at byte 8, whose first byte is the kind byte, then the right
// sheet.
inline std::vector<std::uint8_t> adv_two_half(const std::vector<std::uint8_t>& left,
                                              const std::vector<std::uint8_t>& right) {
  std::vector<std::uint8_t> e(kAdvLeftSheetAt, 0);
  e.insert(e.end(), left.begin(), left.end());
  put_le24(e, kAdvSheetOffsetAt, static_cast<std::uint32_t>(e.size()));
  e.insert(e.end(), right.begin(), right.end());
  return e;
}

// An ETC quarter set (entries 85-92): slots 0 to 3 at bytes 0-15, each
// naming a sheet of its own, `sheets[k]` for slot k, in that order. Byte 0,
// the lowest byte of slot 0's offset, is 16.
inline std::vector<std::uint8_t> etc_quarter_set(const std::vector<std::vector<std::uint8_t>>& sheets) {
  std::vector<std::uint8_t> e(16, 0);
  for (std::size_t slot = 0; slot < 4 && slot < sheets.size(); ++slot) {
    put_le24(e, 4 * slot, static_cast<std::uint32_t>(e.size()));
    e.insert(e.end(), sheets[slot].begin(), sheets[slot].end());
  }
  return e;
}

// The entries of an archive that holds `entry` as entry j and nothing else.
inline std::vector<std::vector<std::uint8_t>> only_entry(int j, std::vector<std::uint8_t> entry) {
  std::vector<std::vector<std::uint8_t>> entries(static_cast<std::size_t>(j) + 1);
  entries[static_cast<std::size_t>(j)] = std::move(entry);
  return entries;
}

// The shorter forms of the converter's tests: sheets given decoded, each
// with a palette of its own seed, packed where the entry is made.
using Buf = std::vector<std::uint8_t>;
using PixelFn = SheetFill;

inline const PixelFn kBlank = [](int, int) { return std::uint8_t{0}; };

// 512 palette bytes that differ for every seed.
inline Buf palette_of(int seed) {
  Buf p(512);
  for (std::size_t b = 0; b < p.size(); ++b) p[b] = static_cast<std::uint8_t>(seed + static_cast<int>(b));
  return p;
}

// A decoded sheet of `rows` rows with the palette of `seed`; `length` pads
// the block before the palette when it is larger.
inline Buf sheet(int rows, const PixelFn& pixel, int seed, std::size_t length = 0) {
  const Buf p = palette_of(seed);
  Buf s = decoded_sheet(rows, pixel, [&](int i) {
    return static_cast<std::uint16_t>(p[2 * static_cast<std::size_t>(i)] | p[2 * static_cast<std::size_t>(i) + 1] << 8);
  });
  if (s.size() < length) s.insert(s.end() - 512, length - s.size(), 0);
  return s;
}

struct Rec {
  int dx, dy, w, h, sx, sy;
};

// A composite of records `recs` over the decoded sheet, packed.
inline Buf composite(const std::vector<Rec>& recs, const Buf& decoded) {
  std::vector<SpriteRecord> records;
  for (const Rec& r : recs) {
    const auto b = [](int v) { return static_cast<std::uint8_t>(v); };
    records.push_back({b(r.dx), b(r.dy), b(r.w), b(r.h), b(r.sx), b(r.sy)});
  }
  return adv_composite(records, flagrun_pack(decoded));
}

// A two-half entry of the two decoded sheets, packed.
inline Buf two_half(const Buf& left, const Buf& right) { return adv_two_half(flagrun_pack(left), flagrun_pack(right)); }

}  // namespace pak2bmp::test

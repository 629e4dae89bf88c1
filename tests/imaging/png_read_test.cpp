/*
 * Builds PNG files from a PngLayout, reads them with read_png and compares the result with pixels
 * worked out from that same layout. Paletted files must come back as indices with a palette, the
 * others as RGBA. Two tables drive the valid and the refused files, and separate tests cover
 * 16-bit rounding, costly or damaged data around the picture, and the order of the size checks.
 * Without PAK2BMP_HAVE_PNG, the one test left expects a PNG to be refused for lack of support.
 */
#include "imaging/png_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/image_files.hpp"

namespace pak2bmp {
namespace {

#ifdef PAK2BMP_HAVE_PNG

using test::ByteVec;
using test::PngLayout;

// At most 262,144 pixels. The 600 x 500 case has 300,000 and so goes over it.
const ReadLimits kLimits{512 * 512};

// Rows of w samples-per-pixel values, each (x * 5 + y * 3 + k) % (max + 1).
std::vector<std::vector<std::uint16_t>> rows(std::uint32_t w, std::uint32_t h, int spp, unsigned max) {
  std::vector<std::vector<std::uint16_t>> r(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The step of 41 per sample keeps the channels of a pixel apart, so swapped channels show
      // up. At 8 bits, pixel (1, 0) of an RGB picture is 5, 46, 87, the colour that the rgb8_trns
      // case makes transparent.
      for (int k = 0; k < spp; ++k) r[y].push_back(static_cast<std::uint16_t>((x * 5 + y * 3 + static_cast<unsigned>(k) * 41) % (max + 1)));
    }
  }
  return r;
}

PngLayout layout(std::uint32_t w, std::uint32_t h, int type, int depth) {
  PngLayout s;
  s.width = w;
  s.height = h;
  s.colour_type = type;
  s.bit_depth = depth;
  // Samples per pixel by colour type: RGB has 3, grey with alpha 2, RGBA 4, and plain grey and
  // palette indices 1.
  const int spp = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  s.rows = rows(w, h, spp, (1u << depth) - 1);
  return s;
}

PngLayout paletted(std::uint32_t w, std::uint32_t h, int depth, int entries) {
  PngLayout s = layout(w, h, 3, depth);
  for (auto& row : s.rows) {
    // The pattern runs over the full range of the depth, so it is folded to keep each index inside
    // the palette: with 12 entries at depth 4, index 13 becomes 1. The number of entries must not
    // be 0.
    for (auto& v : row) v = static_cast<std::uint16_t>(v % entries);
  }
  for (int i = 0; i < entries; ++i) {
    // Green alone differs for each of up to 256 entries, so no two entries are equal and a
    // misplaced one is noticed.
    s.palette.push_back({static_cast<std::uint8_t>(i * 9), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i ^ 0x5A), 255});
  }
  return s;
}

// What a sample of the given depth becomes at 8 bits.
std::uint8_t to8(unsigned v, int depth) {
  // Rounds to the nearest value by adding half the divisor: 128 gives 65,407 / 65,535 = 0, while
  // 129 gives 65,662 / 65,535 = 1.
  if (depth == 16) return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
  // Exact for depths 1, 2, 4 and 8, because 255 is a multiple of 1, 3, 15 and 255. A 4-bit 5
  // becomes 85.
  return static_cast<std::uint8_t>(v * 255 / ((1u << depth) - 1));
}

// The RGBA pixels a non-paletted file must give, worked out from its layout.
ByteVec expected_rgba(const PngLayout& s, std::vector<std::uint16_t> trns_colour = {}) {
  ByteVec out;
  const int spp = s.colour_type == 2 ? 3 : s.colour_type == 4 ? 2 : s.colour_type == 6 ? 4 : 1;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    for (std::uint32_t x = 0; x < s.width; ++x) {
      std::vector<std::uint16_t> px(s.rows[y].begin() + x * spp, s.rows[y].begin() + (x + 1) * spp);
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      switch (s.colour_type) {
        case 0: r = g = b = to8(px[0], s.bit_depth); break;
        case 4: r = g = b = to8(px[0], s.bit_depth), a = to8(px[1], s.bit_depth); break;
        case 2: r = to8(px[0], s.bit_depth), g = to8(px[1], s.bit_depth), b = to8(px[2], s.bit_depth); break;
        case 6:
          r = to8(px[0], s.bit_depth), g = to8(px[1], s.bit_depth), b = to8(px[2], s.bit_depth),
          a = to8(px[3], s.bit_depth);
          break;
      }
      // The transparent colour is compared with the samples as stored, before they are reduced to
      // 8 bits, since two different 16-bit colours can end up as the same 8-bit one. An empty
      // vector means that the file has no such colour.
      if (!trns_colour.empty() && px == trns_colour) a = 0;
      out.insert(out.end(), {r, g, b, a});
    }
  }
  return out;
}

ByteVec be16s(std::initializer_list<std::uint16_t> v) {
  ByteVec b;
  // PNG stores numbers high byte first, and a tRNS colour takes two bytes per sample even in an
  // 8-bit picture.
  for (const auto x : v) b.insert(b.end(), {static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)});
  return b;
}

struct ValidCase {
  std::string name;
  PngLayout layout;
  std::vector<std::uint16_t> trns_colour;  // for grey and RGB files with a tRNS colour
};

class ReadsPng : public testing::TestWithParam<ValidCase> {};

TEST_P(ReadsPng, AsWritten) {
  const ValidCase& c = GetParam();
  const ReadResult r = read_png(test::png_file(c.layout), kLimits);
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.error.fault) << " " << r.error.detail;
  EXPECT_EQ(r.image.width, static_cast<std::int32_t>(c.layout.width));
  EXPECT_EQ(r.image.height, static_cast<std::int32_t>(c.layout.height));
  // Indices come back one per byte whatever the depth in the file, so a 1-bit picture also gives
  // width x height bytes.
  if (c.layout.colour_type == 3) {
    ASSERT_EQ(r.image.kind, ImageKind::indexed);
    ByteVec want;
    for (const auto& row : c.layout.rows) {
      for (const auto v : row) want.push_back(static_cast<std::uint8_t>(v));
    }
    EXPECT_EQ(r.image.pixels, want);
    std::vector<Rgba> palette = c.layout.palette;
    // A tRNS chunk may be shorter than the palette: with {0, 128} and 20 entries, the first two
    // take those alphas and the other 18 stay at 255.
    for (std::size_t i = 0; i < c.layout.trns.size() && i < palette.size(); ++i) palette[i].a = c.layout.trns[i];
    EXPECT_EQ(r.image.palette, palette);
  } else {
    ASSERT_EQ(r.image.kind, ImageKind::rgba);
    EXPECT_EQ(r.image.pixels, expected_rgba(c.layout, c.trns_colour));
  }
}

PngLayout with_trns(PngLayout s, ByteVec trns) {
  s.trns = std::move(trns);
  return s;
}

PngLayout interlaced(PngLayout s) {
  // The rows stay in picture order and the expected pixels ignore this flag, so an interlaced file
  // must read the same as a plain one.
  s.interlaced = true;
  return s;
}

// The image data in IDAT chunks of `n` bytes at most.
PngLayout split(PngLayout s, std::size_t n) {
  s.idat_bytes = n;
  return s;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadsPng,
    testing::Values(
        ValidCase{"palette8", paletted(9, 4, 8, 256), {}},
        ValidCase{"palette8_trns", with_trns(paletted(5, 3, 8, 20), {0, 128}), {}},
        ValidCase{"palette4", paletted(7, 3, 4, 12), {}},
        ValidCase{"palette2", paletted(5, 2, 2, 4), {}},
        ValidCase{"palette1", paletted(10, 3, 1, 2), {}},
        ValidCase{"palette8_interlaced", interlaced(paletted(13, 11, 8, 200)), {}},
        ValidCase{"grey1", layout(9, 2, 0, 1), {}},
        ValidCase{"grey2", layout(6, 3, 0, 2), {}},
        ValidCase{"grey4", layout(5, 3, 0, 4), {}},
        ValidCase{"grey8", layout(4, 4, 0, 8), {}},
        ValidCase{"grey16", layout(3, 2, 0, 16), {}},
        ValidCase{"grey8_trns", with_trns(layout(6, 2, 0, 8), be16s({8})), {8}},
        ValidCase{"grey_alpha8", layout(3, 3, 4, 8), {}},
        ValidCase{"grey_alpha16", layout(3, 2, 4, 16), {}},
        ValidCase{"rgb8", layout(4, 3, 2, 8), {}},
        ValidCase{"rgb8_trns", with_trns(layout(4, 3, 2, 8), be16s({5, 46, 87})), {5, 46, 87}},
        ValidCase{"rgb16", layout(3, 3, 2, 16), {}},
        ValidCase{"rgba8", layout(4, 2, 6, 8), {}},
        ValidCase{"rgba16", layout(2, 3, 6, 16), {}},
        ValidCase{"rgb8_interlaced", interlaced(layout(10, 9, 2, 8)), {}},
        // Interlaced pictures too small for some passes: the last pass
        // with pixels is 0, 5 or 6.
        ValidCase{"interlaced_1x1", interlaced(paletted(1, 1, 8, 3)), {}},
        ValidCase{"interlaced_2x1", interlaced(paletted(2, 1, 8, 3)), {}},
        ValidCase{"interlaced_5x1", interlaced(layout(5, 1, 2, 8)), {}},
        ValidCase{"interlaced_1x2", interlaced(paletted(1, 2, 4, 3)), {}},
        ValidCase{"interlaced_1x9", interlaced(layout(1, 9, 0, 2)), {}},
        ValidCase{"interlaced_9x8", interlaced(layout(9, 8, 6, 16)), {}},
        ValidCase{"idat_of_one_byte", split(paletted(9, 4, 8, 256), 1), {}},
        ValidCase{"idat_of_five_bytes_interlaced", split(interlaced(layout(10, 9, 2, 8)), 5), {}}),
    [](const testing::TestParamInfo<ValidCase>& i) { return i.param.name; });

// 16-bit samples that are 8-bit values times 257, as editors widen them,
// come back as those 8-bit values.
TEST(ReadPng, SixteenBitsOfAnEightBitValue) {
  PngLayout s = layout(4, 1, 2, 16);
  // One row of four RGB pixels, twelve samples in all. The samples 1, 2 and 3 are less than half
  // of 257 and round down to 0.
  s.rows = {{0, 257, 248 * 257, 65535, 8 * 257, 16 * 257, 1, 2, 3, 120 * 257, 121 * 257, 122 * 257}};
  const ReadResult r = read_png(test::png_file(s), kLimits);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.image.pixels, (ByteVec{0, 1, 248, 255, 255, 8, 16, 255, 0, 0, 0, 255, 120, 121, 122, 255}));
}

ByteVec flip(ByteVec b, std::size_t pos) {
  // Inverting all the bits changes the byte whatever it was, and at() throws if the position is
  // past the end.
  b.at(pos) ^= 0xFF;
  return b;
}

using BadCase = test::BadImageCase;
using test::cut;

class RefusesPng : public testing::TestWithParam<BadCase> {};

TEST_P(RefusesPng, WithItsFault) {
  const BadCase& c = GetParam();
  const ReadResult r = read_png(c.file(), kLimits);
  EXPECT_EQ(r.error.fault, c.fault) << r.error.detail;
  EXPECT_EQ(r.error.value, c.value);
}

ByteVec good() { return test::png_file(paletted(40, 30, 8, 16)); }

PngLayout index_beyond() {
  PngLayout s = paletted(4, 2, 2, 3);
  // Two bits can store index 3, but the palette ends at 2. The pixel is at x = 2, y = 1, which a
  // later test expects to be named in the error.
  s.rows[1][2] = 3;
  return s;
}

PngLayout no_plte() {
  PngLayout s = paletted(4, 2, 8, 3);
  s.with_plte = false;
  return s;
}

// The fixed positions follow the PNG layout: the signature is bytes 0 to 7, the header chunk's
// data starts at 16 with the width, and its checksum starts at 29. A cut at 20 therefore ends
// right after the width.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusesPng,
    testing::Values(
        BadCase{"empty", [] { return ByteVec{}; }, ReadFault::unknown_format},
        BadCase{"not_png", [] { return flip(good(), 1); }, ReadFault::unknown_format},
        BadCase{"signature_only", [] { return cut(good(), 8); }, ReadFault::truncated},
        BadCase{"header_cut", [] { return cut(good(), 20); }, ReadFault::truncated},
        BadCase{"image_data_cut", [] { return cut(good(), test::png_idat_data_at(good()) + 10); }, ReadFault::truncated},
        BadCase{"header_crc", [] { return flip(good(), 29); }, ReadFault::corrupt},
        BadCase{"bad_width",
                [] {
                  ByteVec b = good();
                  b[16] = 0x80;  // width 2^31 + 40: beyond what PNG allows
                  return b;
                },
                ReadFault::corrupt},
        BadCase{"deflate_damaged", [] { return flip(good(), test::png_idat_data_at(good()) + 2); }, ReadFault::corrupt},
        BadCase{"palette_missing", [] { return test::png_file(no_plte()); }, ReadFault::corrupt},
        BadCase{"index_beyond_palette", [] { return test::png_file(index_beyond()); }, ReadFault::index_beyond_palette, 3},
        BadCase{"too_large", [] { return test::png_file(layout(600, 500, 0, 1)); }, ReadFault::too_large, 300000}),
    [](const testing::TestParamInfo<BadCase>& i) { return i.param.name; });

// Files made to cost far more than their picture are read for their
// picture alone. The compressed stream going on after the last row (a
// decompression bomb) is not inflated past it: the picture is read whole
// even when what follows is damaged, or the file is cut there. Ancillary
// chunks before the image data (text inflating to 8 MiB each, a colour
// profile, unknown ones, damaged ones) are skipped unread.
TEST(ReadPng, HostileFilesAreReadForTheirPictureAlone) {
  const PngLayout picture = paletted(40, 30, 8, 16);
  const ByteVec plain = test::png_file(picture);
  const ReadResult want = read_png(plain, kLimits);
  ASSERT_TRUE(want.ok());

  PngLayout bomb = split(picture, 4096);
  bomb.zeros_after_rows = std::uint64_t{64} << 20;
  const ByteVec bomb_file = test::png_file(bomb);
  // The 30 rows are 41 bytes each with their filter byte, 1,230 in all, so even barely compressed
  // they fit in the first IDAT chunk of 4,096 bytes. The second chunk then holds only data from
  // after the rows, and damage or a cut there must not matter.
  const std::size_t after_rows = test::png_idat_data_at(bomb_file, 1);
  ByteVec damaged_tail = bomb_file;
  for (std::size_t i = after_rows; i < after_rows + 64; ++i) damaged_tail[i] ^= 0xA5;

  PngLayout chunky = picture;
  for (int i = 0; i < 4; ++i) chunky.chunks_before_data.push_back({"zTXt", test::ztxt_data("Comment", 8u << 20)});
  // A colour profile chunk has the same layout as compressed text (a keyword, a zero, the method,
  // then a zlib stream), so one helper serves for both.
  ByteVec profile = test::ztxt_data("icc", 1u << 20);
  chunky.chunks_before_data.push_back({"iCCP", profile});
  chunky.chunks_before_data.push_back({"tEXt", {'k', 0, 'v'}});
  chunky.chunks_before_data.push_back({"prVt", ByteVec(1000, 7)});  // unknown, ancillary, private
  ByteVec chunky_file = test::png_file(chunky);
  const std::size_t text_crc = test::png_idat_data_at(chunky_file) - 8 - 4 - 4;  // the CRC of the chunk before IDAT
  ByteVec bad_crc = chunky_file;
  bad_crc[text_crc] ^= 0xFF;

  const std::vector<std::pair<const char*, ByteVec>> files = {
      {"64 MiB of zeros after the rows", bomb_file},
      {"damaged after the rows", damaged_tail},
      {"cut after the rows", test::cut(bomb_file, after_rows + 100)},
      {"text and a profile before the image data", chunky_file},
      {"an ancillary chunk with a bad checksum", bad_crc},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    const ReadResult r = read_png(file, kLimits);
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.error.fault) << " " << r.error.detail;
    EXPECT_EQ(r.image.pixels, want.image.pixels);
    EXPECT_EQ(r.image.palette, want.image.palette);
  }
  // Damage before the last row is still damage.
  const ByteVec cut_in_rows = test::cut(bomb_file, test::png_idat_data_at(bomb_file) + 20);
  EXPECT_EQ(read_png(cut_in_rows, kLimits).error.fault, ReadFault::truncated);
}

// A size the caller does not take is refused from the header, before any
// image data is read: so even when that data is damaged or cut, and the
// interlaced file likewise. More pixels than the limit is said first.
TEST(ReadPng, TheSizeIsCheckedFromTheHeader) {
  const ReadLimits forty_by_thirty = ReadLimits::exactly(512 * 512, 40, 30);
  EXPECT_TRUE(read_png(test::png_file(paletted(40, 30, 8, 16)), forty_by_thirty).ok());
  // One column too many, but only 1,230 pixels, so the pixel limit cannot be what refuses it.
  PngLayout bomb = paletted(41, 30, 8, 16);
  bomb.zeros_after_rows = std::uint64_t{16} << 20;
  const ByteVec wrong = test::png_file(bomb);
  ByteVec damaged = wrong;
  damaged[test::png_idat_data_at(wrong) + 2] ^= 0xFF;
  // The signature and the header chunk take 33 bytes, so a cut at 40 leaves the size readable but
  // no image data.
  const std::vector<ByteVec> files = {wrong, damaged, test::cut(wrong, 40),
                                      test::png_file(interlaced(layout(41, 30, 2, 8)))};
  for (const ByteVec& file : files) {
    const ReadResult r = read_png(file, forty_by_thirty);
    EXPECT_EQ(r.error.fault, ReadFault::size_refused);
    EXPECT_EQ(r.error.width, 41);
    EXPECT_EQ(r.error.height, 30);
    EXPECT_TRUE(r.image.pixels.empty());
  }
  // The rule can be any test of width and height: 16 x 8 passes, and 16 x 4 fails on its height.
  const ReadLimits sides_of_eight(512 * 512, [](std::int32_t w, std::int32_t h) { return w % 8 == 0 && h % 8 == 0; });
  EXPECT_TRUE(read_png(test::png_file(paletted(16, 8, 8, 4)), sides_of_eight).ok());
  EXPECT_EQ(read_png(test::png_file(paletted(16, 4, 8, 4)), sides_of_eight).error.fault, ReadFault::size_refused);
  // This picture breaks both rules, and the pixel limit is the one reported.
  EXPECT_EQ(read_png(test::png_file(layout(600, 500, 0, 1)), forty_by_thirty).error.fault, ReadFault::too_large);
}

TEST(ReadPng, NamesThePixelBeyondThePalette) {
  const ReadResult r = read_png(test::png_file(index_beyond()), kLimits);
  EXPECT_EQ(r.error.x, 2);
  EXPECT_EQ(r.error.y, 1);
}

#else

TEST(ReadPng, RefusedWithoutLibpng) {
  // The whole signature is given so that the bytes are known to be a PNG. The answer must then be
  // the missing support, not an unknown format.
  const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(read_png(sig, ReadLimits{100}).error.fault, ReadFault::no_png_support);
}

#endif

}  // namespace
}  // namespace pak2bmp

#include "imaging/bmp_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "imaging/bmp.hpp"
#include "support/image_files.hpp"

namespace pak2bmp {
namespace {

using test::BmpLayout;
using test::ByteVec;

const ReadLimits kLimits{512 * 512};

std::vector<Rgba> grey_palette(int n) {
  std::vector<Rgba> p;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(255 - i);
    p.push_back({v, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), 255});
  }
  return p;
}

std::vector<std::uint8_t> index_ramp(int w, int h, int entries) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < w * h; ++i) v.push_back(static_cast<std::uint8_t>((i * 7 + i / w) % entries));
  return v;
}

std::vector<Rgba> colour_ramp(int w, int h, bool alpha) {
  std::vector<Rgba> v;
  for (int i = 0; i < w * h; ++i) {
    v.push_back({static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(200 - i), static_cast<std::uint8_t>(i * 11),
                 static_cast<std::uint8_t>(alpha ? (i % 3) * 120 : 255)});
  }
  return v;
}

BmpLayout paletted(std::uint32_t header, int w, int h, bool top_down, std::uint16_t bits, int entries) {
  BmpLayout s;
  s.header_size = header;
  s.width = w;
  s.height = h;
  s.top_down = top_down;
  s.bits = bits;
  s.colours_used = static_cast<std::uint32_t>(entries == (1 << bits) ? 0 : entries);
  s.palette = grey_palette(entries);
  s.indices = index_ramp(w, h, entries);
  return s;
}

BmpLayout true_colour(std::uint32_t header, int w, int h, std::uint16_t bits, std::uint32_t compression,
                    std::vector<std::uint32_t> masks) {
  BmpLayout s;
  s.header_size = header;
  s.width = w;
  s.height = h;
  s.bits = bits;
  s.compression = compression;
  s.mask_count = static_cast<int>(masks.size());
  for (std::size_t i = 0; i < masks.size(); ++i) s.masks[i] = masks[i];
  s.colours = colour_ramp(w, h, masks.size() == 4 && masks[3] != 0);
  return s;
}

struct ValidCase {
  std::string name;
  BmpLayout layout;
};

class ReadsBmp : public testing::TestWithParam<ValidCase> {};

TEST_P(ReadsBmp, AsWritten) {
  const BmpLayout& s = GetParam().layout;
  const ReadResult r = read_bmp(test::bmp_file(s), kLimits);
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.error.fault) << " " << r.error.detail;
  EXPECT_EQ(r.image.width, s.width);
  EXPECT_EQ(r.image.height, s.height);
  if (s.bits <= 8) {
    EXPECT_EQ(r.image.kind, ImageKind::indexed);
    EXPECT_EQ(r.image.pixels, s.indices);
    EXPECT_EQ(r.image.palette, s.palette);
  } else {
    ASSERT_EQ(r.image.kind, ImageKind::rgba);
    std::vector<std::uint8_t> want;
    const bool has_alpha = s.mask_count == 4 && s.masks[3] != 0;
    for (const Rgba& c : s.colours) want.insert(want.end(), {c.r, c.g, c.b, has_alpha ? c.a : std::uint8_t{255}});
    EXPECT_EQ(r.image.pixels, want);
  }
}

BmpLayout without_last_padding() {
  BmpLayout s = paletted(40, 5, 3, false, 8, 256);
  s.drop_last_padding = true;
  return s;
}

BmpLayout alpha_in_unused_byte() {
  // Uncompressed 32 bits: the fourth byte is unused, whatever it holds.
  BmpLayout s = true_colour(40, 3, 2, 32, 0, {});
  for (auto& c : s.colours) c.a = 7;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadsBmp,
    testing::Values(ValidCase{"bits8_bottom_up_40", paletted(40, 6, 4, false, 8, 256)},
                    ValidCase{"bits8_top_down_124_16_colours", paletted(124, 7, 3, true, 8, 16)},
                    ValidCase{"bits8_header52_one_colour", paletted(52, 4, 4, false, 8, 1)},
                    ValidCase{"bits8_header56_odd_width", paletted(56, 3, 5, true, 8, 200)},
                    ValidCase{"bits4_header108", paletted(108, 5, 3, false, 4, 16)},
                    ValidCase{"bits4_nine_colours", paletted(40, 9, 2, true, 4, 9)},
                    ValidCase{"bits1", paletted(40, 11, 3, false, 1, 2)},
                    ValidCase{"last_row_without_padding", without_last_padding()},
                    ValidCase{"bits24_odd_width", true_colour(40, 3, 3, 24, 0, {})},
                    ValidCase{"bits24_top_down_124", [] {
                                BmpLayout s = true_colour(124, 4, 2, 24, 0, {});
                                s.top_down = true;
                                return s;
                              }()},
                    ValidCase{"bits32_uncompressed_alpha_ignored", alpha_in_unused_byte()},
                    ValidCase{"bits32_masks_after_40", true_colour(40, 2, 3, 32, 3, {0xFF, 0xFF00, 0xFF0000})},
                    ValidCase{"bits32_v5_alpha", true_colour(124, 3, 3, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})},
                    ValidCase{"bits32_alphabitfields_40",
                              true_colour(40, 2, 2, 32, 6, {0xFF00, 0xFF0000, 0xFF000000, 0xFF})}),
    [](const testing::TestParamInfo<ValidCase>& i) { return i.param.name; });

// A picture as the program writes it reads back as its own pixels and its
// 256 palette entries (8 x c each).
TEST(ReadBmp, ReadsWhatTheProgramWrites) {
  std::vector<std::uint8_t> pixels(12 * 5);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
  std::vector<std::uint8_t> palette(512);
  for (std::size_t i = 0; i < 256; ++i) {
    palette[2 * i] = static_cast<std::uint8_t>(i);
    palette[2 * i + 1] = static_cast<std::uint8_t>(0x80 | i >> 1);
  }
  struct Collect final : ByteSink {
    ByteVec bytes;
    bool write(Bytes b) override {
      bytes.insert(bytes.end(), b.begin(), b.end());
      return true;
    }
  } out;
  ASSERT_TRUE(write_bmp(out, Picture{12, 5, pixels, palette}));
  const ReadResult r = read_bmp(out.bytes, kLimits);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.image.pixels, pixels);
  ASSERT_EQ(r.image.palette.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) {
    const auto e = bmp_palette_entry(static_cast<std::uint16_t>(palette[2 * i] | palette[2 * i + 1] << 8));
    EXPECT_EQ(r.image.palette[i], (Rgba{e[2], e[1], e[0], 255})) << i;
  }
}

ByteVec with(ByteVec b, std::size_t pos, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t v : bytes) b.at(pos++) = v;
  return b;
}

using BadCase = test::BadImageCase;
using test::cut;

class RefusesBmp : public testing::TestWithParam<BadCase> {};

TEST_P(RefusesBmp, WithItsFault) {
  const BadCase& c = GetParam();
  const ReadResult r = read_bmp(c.file(), kLimits);
  EXPECT_EQ(r.error.fault, c.fault);
  EXPECT_EQ(r.error.value, c.value);
  EXPECT_TRUE(r.image.pixels.empty() || !r.ok());
}

ByteVec good() { return test::simple_bmp(8, 4, 16); }  // 14 + 40 + 64 palette bytes, pixels at 118

INSTANTIATE_TEST_SUITE_P(
    Table, RefusesBmp,
    testing::Values(
        BadCase{"empty", [] { return ByteVec{}; }, ReadFault::truncated},
        BadCase{"not_bmp", [] { return with(good(), 0, {'P', 'M'}); }, ReadFault::unknown_format},
        BadCase{"file_header_cut", [] { return cut(good(), 16); }, ReadFault::truncated},
        BadCase{"info_header_cut", [] { return cut(good(), 40); }, ReadFault::truncated},
        BadCase{"core_header", [] { return with(good(), 14, {12, 0, 0, 0}); }, ReadFault::unsupported, 12},
        BadCase{"header_size_huge", [] { return with(good(), 14, {0xFF, 0xFF, 0xFF, 0xFF}); }, ReadFault::unsupported,
                0xFFFFFFFF},
        BadCase{"width_zero", [] { return with(good(), 18, {0, 0, 0, 0}); }, ReadFault::bad_header, 0},
        BadCase{"width_negative", [] { return with(good(), 18, {0xFF, 0xFF, 0xFF, 0xFF}); }, ReadFault::bad_header,
                0xFFFFFFFF},
        BadCase{"height_zero", [] { return with(good(), 22, {0, 0, 0, 0}); }, ReadFault::bad_header, 0},
        BadCase{"height_min", [] { return with(good(), 22, {0, 0, 0, 0x80}); }, ReadFault::bad_header, 0x80000000},
        BadCase{"planes_two", [] { return with(good(), 26, {2, 0}); }, ReadFault::bad_header, 2},
        BadCase{"bits16", [] { return with(good(), 28, {16, 0}); }, ReadFault::unsupported, 16},
        BadCase{"rle8", [] { return with(good(), 30, {1, 0, 0, 0}); }, ReadFault::unsupported, 1},
        BadCase{"too_many_colours", [] { return with(good(), 46, {0x01, 0x01, 0, 0}); }, ReadFault::bad_palette, 257},
        BadCase{"palette_cut", [] { return cut(good(), 100); }, ReadFault::truncated},
        BadCase{"pixels_cut", [] { return cut(good(), good().size() - 1); }, ReadFault::truncated},
        BadCase{"pixels_offset_past_end", [] { return with(good(), 10, {0xF0, 0xFF, 0xFF, 0xFF}); },
                ReadFault::truncated},
        // 8 x 4 by 16 colours: pixel (0, 3), the first byte of the stored
        // rows, is set to index 16.
        BadCase{"index_beyond_palette", [] { return with(good(), 118, {16}); }, ReadFault::index_beyond_palette, 16},
        BadCase{"too_large", [] { return test::simple_bmp(600, 500, 2); }, ReadFault::too_large, 300000},
        BadCase{"huge_dimensions",
                [] { return with(with(good(), 18, {0xFF, 0xFF, 0xFF, 0x7F}), 22, {0xFF, 0xFF, 0xFF, 0x7F}); },
                ReadFault::too_large, 0x3FFFFFFF00000001},
        BadCase{"masks_not_bytes", [] { return test::bmp_file(true_colour(40, 2, 2, 32, 3, {0x7C00, 0x3E0, 0x1F})); },
                ReadFault::unsupported, 3},
        BadCase{"masks_overlap", [] { return test::bmp_file(true_colour(56, 2, 2, 32, 3, {0xFF, 0xFF, 0xFF0000, 0})); },
                ReadFault::unsupported, 3},
        BadCase{"masks_cut",
                [] { return cut(test::bmp_file(true_colour(40, 1, 1, 32, 3, {0xFF, 0xFF00, 0xFF0000})), 60); },
                ReadFault::truncated},
        BadCase{"bits24_compressed", [] { return test::bmp_file(true_colour(40, 2, 2, 24, 3, {})); },
                ReadFault::unsupported, 3},
        // The pixel data offset pointing into the file's own headers, its
        // bit-field masks or its palette: those bytes are not pixels.
        BadCase{"pixels_in_the_file_header", [] { return with(good(), 10, {0, 0, 0, 0}); }, ReadFault::bad_header, 0},
        BadCase{"pixels_in_the_info_header", [] { return with(good(), 10, {30, 0, 0, 0}); }, ReadFault::bad_header, 30},
        BadCase{"pixels_at_the_palette", [] { return with(good(), 10, {54, 0, 0, 0}); }, ReadFault::bad_header, 54},
        BadCase{"pixels_in_the_palette", [] { return with(good(), 10, {117, 0, 0, 0}); }, ReadFault::bad_header, 117},
        BadCase{"pixels_in_the_masks",
                [] { return with(test::bmp_file(true_colour(40, 2, 2, 32, 3, {0xFF0000, 0xFF00, 0xFF})), 10, {62, 0, 0, 0}); },
                ReadFault::bad_header, 62},
        BadCase{"pixels_in_the_v5_header",
                [] { return with(test::bmp_file(true_colour(124, 2, 2, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})), 10,
                                 {100, 0, 0, 0}); },
                ReadFault::bad_header, 100}),
    [](const testing::TestParamInfo<BadCase>& i) { return i.param.name; });

// The pixels begin right after the palette, or further on.
TEST(ReadBmp, PixelsRightAfterThePaletteOrLater) {
  const ReadResult at_end = read_bmp(good(), kLimits);
  ASSERT_TRUE(at_end.ok());
  ByteVec later = with(good(), 10, {122, 0, 0, 0});
  later.insert(later.begin() + 118, {9, 9, 9, 9});
  const ReadResult r = read_bmp(later, kLimits);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.image.pixels, at_end.image.pixels);
  EXPECT_EQ(r.image.palette, at_end.image.palette);
}

// A size the caller does not take is refused from the header, before the
// palette or a pixel is read: so even in a file cut after its header. More
// pixels than the limit is said first.
TEST(ReadBmp, TheSizeIsCheckedFromTheHeader) {
  const ReadLimits eight_by_four = ReadLimits::exactly(512 * 512, 8, 4);
  EXPECT_TRUE(read_bmp(good(), eight_by_four).ok());
  for (const ByteVec& file : {test::simple_bmp(9, 4, 16), cut(test::simple_bmp(9, 4, 16), 54)}) {
    const ReadResult r = read_bmp(file, eight_by_four);
    EXPECT_EQ(r.error.fault, ReadFault::size_refused);
    EXPECT_EQ(r.error.width, 9);
    EXPECT_EQ(r.error.height, 4);
    EXPECT_TRUE(r.image.pixels.empty());
  }
  const ReadLimits sides_of_eight(512 * 512, [](std::int32_t w, std::int32_t h) { return w % 8 == 0 && h % 8 == 0; });
  EXPECT_TRUE(read_bmp(test::simple_bmp(16, 8, 4), sides_of_eight).ok());
  EXPECT_EQ(read_bmp(test::simple_bmp(16, 4, 4), sides_of_eight).error.fault, ReadFault::size_refused);
  EXPECT_EQ(read_bmp(test::simple_bmp(600, 500, 2), eight_by_four).error.fault, ReadFault::too_large);
}

TEST(ReadBmp, NamesThePixelBeyondThePalette) {
  const ReadResult r = read_bmp(with(good(), 118 + 5, {200}), kLimits);
  EXPECT_EQ(r.error.fault, ReadFault::index_beyond_palette);
  EXPECT_EQ(r.error.x, 5);
  EXPECT_EQ(r.error.y, 3);  // stored bottom-up: the first stored row is the last
}

}  // namespace
}  // namespace pak2bmp

/*
 * Runs read_bmp over BMP files built in memory and checks either the picture it returns or the
 * fault it names. The helpers at the top fill a BmpLayout with a made-up picture, test::bmp_file
 * turns that into bytes, and the same layout then serves as the expected answer, reduced to what
 * its channel widths can hold. The refusals go the other way: they take a good file and change a
 * few header bytes, cut it short or give it unusable masks. Later tests feed run-length streams
 * byte by byte, read back what write_bmp produces, and compare with files saved by ImageMagick
 * where that is installed. Expected pixels are listed top row first, however the file stores its
 * rows.
 */
#include "imaging/bmp_read.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "imaging/bmp.hpp"
#include "support/files.hpp"
#include "support/image_files.hpp"

namespace pak2bmp {
namespace {

using test::BmpLayout;
using test::ByteVec;

// 262144 pixels: the other pictures here fit, while 600 x 500 = 300000 does not and must give
// too_large.
const ReadLimits kLimits{512 * 512};

// Red is 255 - i, so no two of up to 256 entries are alike, and the channels differ so that a
// swapped order shows: entry 1 is 254, 1, 3. Blue wraps past 255 from entry 86 on. Alpha is 255
// because the reader is expected to report palette colours as opaque.
std::vector<Rgba> grey_palette(int n) {
  std::vector<Rgba> p;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(255 - i);
    p.push_back({v, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), 255});
  }
  return p;
}

// The i / w term shifts the pattern from row to row, so rows read in the wrong order show. With w
// = 8 and 16 entries, the first pixel of row 1 is (56 + 1) % 16 = 9. The remainder keeps each
// index inside the palette; entries must be 1 to 256.
std::vector<std::uint8_t> index_ramp(int w, int h, int entries) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < w * h; ++i) v.push_back(static_cast<std::uint8_t>((i * 7 + i / w) % entries));
  return v;
}

// With alpha, the pixels cycle through 0, 120 and 240, values that also tell narrow alpha channels
// apart. Without it they hold 255, which is what the reader reports for a file that has no alpha.
std::vector<Rgba> colour_ramp(int w, int h, bool alpha) {
  std::vector<Rgba> v;
  for (int i = 0; i < w * h; ++i) {
    v.push_back({static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(200 - i), static_cast<std::uint8_t>(i * 11),
                 static_cast<std::uint8_t>(alpha ? (i % 3) * 120 : 255)});
  }
  return v;
}

// Builds an uncompressed paletted layout; run_length and core_header start from it and change
// fields. The number of entries must not exceed 1 << bits, or the indices would not fit a pixel.
BmpLayout paletted(std::uint32_t header, int w, int h, bool top_down, std::uint16_t bits, int entries) {
  BmpLayout s;
  s.header_size = header;
  s.width = w;
  s.height = h;
  s.top_down = top_down;
  s.bits = bits;
  // In a BMP header 0 colours used means a full palette, so 256 entries at 8 bits are written as
  // 0, but 9 entries at 4 bits as 9.
  s.colours_used = static_cast<std::uint32_t>(entries == (1 << bits) ? 0 : entries);
  s.palette = grey_palette(entries);
  s.indices = index_ramp(w, h, entries);
  return s;
}

// Masks come in the order red, green, blue, alpha, and their number is kept in mask_count. An
// empty list means the plain layout of that bit depth. Rows are stored bottom-up unless the caller
// sets top_down afterwards.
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
  // A fourth mask of 0 counts as no alpha, so the colours stay opaque there too.
  s.colours = colour_ramp(w, h, masks.size() == 4 && masks[3] != 0);
  return s;
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores only, as GoogleTest demands.
struct ValidCase {
  std::string name;
  BmpLayout layout;
};

class ReadsBmp : public testing::TestWithParam<ValidCase> {};

// What a channel of `bits` bits (0: none) reads as: the colour's top bits,
// shifted back up (8 x c for 5 bits); alpha scaled to 0-255, 255 without
// one.
std::uint8_t colour_read(std::uint8_t v, int bits) {
  // Kept apart from the shift below, which would be by 8 and rely on the value being promoted to
  // int.
  if (bits == 0) return 0;
  // At 5 bits, 197 becomes 24 and then 192: the low three bits are lost and not filled in.
  // Channels of 8 bits or more, such as those of 10, are expected to give the whole byte back.
  return bits >= 8 ? v : static_cast<std::uint8_t>(v >> (8 - bits) << (8 - bits));
}
std::uint8_t alpha_read(std::uint8_t v, int bits) {
  if (bits == 0) return 255;
  if (bits >= 8) return v;
  const unsigned most = (1u << bits) - 1, raw = v >> (8 - bits);
  // Adding most / 2 rounds to the nearest value. At 4 bits, 120 is stored as 7 and reads as (7 x
  // 255 + 7) / 15 = 119; at 2 bits it is stored as 1 and reads as 85. The highest raw value always
  // gives 255.
  return static_cast<std::uint8_t>((raw * 255 + most / 2) / most);
}
// Counts the set bits, which is the channel's width because the masks of the valid cases are
// unbroken runs: 0x7E0 gives 6.
int ones(std::uint32_t m) {
  int n = 0;
  for (; m != 0; m >>= 1) n += static_cast<int>(m & 1);
  return n;
}

// Reads each layout of the table back. The expected pixels come from the layout itself, so a new
// case needs only a table entry, provided the rules for channel widths below cover it.
TEST_P(ReadsBmp, AsWritten) {
  const BmpLayout& s = GetParam().layout;
  const ReadResult r = read_bmp(test::bmp_file(s), kLimits);
  // Stops here on a refusal, since the remaining checks would only repeat that there is no
  // picture.
  ASSERT_TRUE(r.ok()) << static_cast<int>(r.error.fault) << " " << r.error.detail;
  EXPECT_EQ(r.image.width, s.width);
  EXPECT_EQ(r.image.height, s.height);
  if (s.bits <= 8) {
    // Up to 8 bits the picture keeps one index per pixel beside its palette; above that each pixel
    // is four bytes, red, green, blue, alpha.
    EXPECT_EQ(r.image.kind, ImageKind::indexed);
    EXPECT_EQ(r.image.pixels, s.indices);
    EXPECT_EQ(r.image.palette, s.palette);
  } else {
    ASSERT_EQ(r.image.kind, ImageKind::rgba);
    // The bits of each channel: the masks' (the fourth only when given),
    // 5-5-5 for 16 bits without masks, 8 for the others.
    int bits[4] = {8, 8, 8, 0};
    if (s.bits == 16 && s.mask_count == 0) bits[0] = bits[1] = bits[2] = 5;
    // An alpha mask of 0 gives 0 bits, and alpha_read then expects 255.
    for (int k = 0; k < s.mask_count; ++k) bits[k] = ones(s.masks[static_cast<std::size_t>(k)]);
    std::vector<std::uint8_t> want;
    for (const Rgba& c : s.colours) {
      want.insert(want.end(), {colour_read(c.r, bits[0]), colour_read(c.g, bits[1]), colour_read(c.b, bits[2]),
                               alpha_read(c.a, bits[3])});
    }
    EXPECT_EQ(r.image.pixels, want);
  }
}

// Rows are padded to a multiple of 4 bytes, so 5 pixels take 8. The last stored row ends after its
// 5 bytes, and the reader must not ask for the 3 that are absent.
BmpLayout without_last_padding() {
  BmpLayout s = paletted(40, 5, 3, false, 8, 256);
  s.drop_last_padding = true;
  return s;
}

BmpLayout alpha_in_unused_byte() {
  // Uncompressed 32 bits: the fourth byte is unused, whatever it holds.
  BmpLayout s = true_colour(40, 3, 2, 32, 0, {});
  // AsWritten expects 255 here, as no mask names an alpha channel; a reader that passed the fourth
  // byte on would return 7.
  for (auto& c : s.colours) c.a = 7;
  return s;
}

BmpLayout run_length(std::uint32_t header, int w, int h, std::uint16_t bits, int entries) {
  BmpLayout s = paletted(header, w, h, false, bits, entries);
  // In a BMP header compression 1 is RLE8 and 2 is RLE4, each tied to its own bit depth.
  s.compression = bits == 8 ? 1 : 2;
  // Runs as well as single pixels: the ramp in stripes of equal pixels.
  for (int i = 0; i < w * h; ++i) {
    // Pixels 0 to 4, 10 to 14 and so on take their row's number and form runs, while those between
    // keep the ramp and differ from their neighbours. At width 23 with 256 entries the first row
    // starts 0 0 0 0 0 35 42 49 56 63.
    if ((i / 5) % 2 == 0) s.indices[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i / w) % entries);
  }
  return s;
}

// The 12-byte header has no field for the number of colours, so the palette must be full, 1 <<
// bits entries. It has none for compression either, which leaves only plain rows.
BmpLayout core_header(std::uint16_t bits) {
  BmpLayout s = bits == 24 ? true_colour(40, 5, 3, 24, 0, {}) : paletted(40, 5, 3, false, bits, 1 << bits);
  s.header_size = 12;
  s.colours_used = 0;
  return s;
}

// The cases cover header sizes 12, 40, 52, 56, 108 and 124. Many widths are odd so that rows end
// in padding, and at 1 and 4 bits also in a partly used byte.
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
                                // The function is called on the spot, because top_down has to be
                                // set after true_colour returns.
                                BmpLayout s = true_colour(124, 4, 2, 24, 0, {});
                                s.top_down = true;
                                return s;
                              }()},
                    ValidCase{"bits32_uncompressed_alpha_ignored", alpha_in_unused_byte()},
                    ValidCase{"bits32_masks_after_40", true_colour(40, 2, 3, 32, 3, {0xFF, 0xFF00, 0xFF0000})},
                    ValidCase{"bits32_v5_alpha", true_colour(124, 3, 3, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000})},
                    ValidCase{"bits32_alphabitfields_40",
                              true_colour(40, 2, 2, 32, 6, {0xFF00, 0xFF0000, 0xFF000000, 0xFF})},
                    // Masks of other widths than a byte, in the later headers
                    // as in the 40-byte one; 16 bits without masks is 5-5-5.
                    ValidCase{"bits32_v4_10_10_10_2",
                              true_colour(108, 3, 2, 32, 3, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000})},
                    ValidCase{"bits32_555_masks_40", true_colour(40, 2, 2, 32, 3, {0x7C00, 0x3E0, 0x1F})},
                    ValidCase{"bits16_555", true_colour(40, 5, 3, 16, 0, {})},
                    ValidCase{"bits16_565_40", true_colour(40, 3, 3, 16, 3, {0xF800, 0x7E0, 0x1F})},
                    ValidCase{"bits16_v5_1555", true_colour(124, 3, 2, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8000})},
                    ValidCase{"bits16_v4_4444", true_colour(108, 4, 2, 16, 3, {0xF00, 0xF0, 0xF, 0xF000})},
                    // Run-length coded rows (the tests' own coder: runs and
                    // pixels given one by one), odd widths for RLE4.
                    ValidCase{"rle8_40", run_length(40, 23, 4, 8, 256)},
                    ValidCase{"rle8_v5_few_colours", run_length(124, 300, 2, 8, 9)},
                    ValidCase{"rle4_40_odd_width", run_length(40, 13, 3, 4, 16)},
                    ValidCase{"rle4_v4_seven_colours", run_length(108, 8, 5, 4, 7)},
                    ValidCase{"core_bits8", core_header(8)},
                    ValidCase{"core_bits1", core_header(1)},
                    ValidCase{"core_bits24", core_header(24)}),
    [](const testing::TestParamInfo<ValidCase>& i) { return i.param.name; });

// A picture as the program writes it reads back as its own pixels and its
// 256 palette entries (8 x c each).
TEST(ReadBmp, ReadsWhatTheProgramWrites) {
  std::vector<std::uint8_t> pixels(12 * 5);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
  // 256 entries of two bytes each, low byte first.
  std::vector<std::uint8_t> palette(512);
  for (std::size_t i = 0; i < 256; ++i) {
    palette[2 * i] = static_cast<std::uint8_t>(i);
    // Shifts bind tighter than the bitwise or, so this is 0x80 | (i >> 1). Entry 10 has the bytes
    // 0x0A and 0x85, which the check below joins to 0x850A.
    palette[2 * i + 1] = static_cast<std::uint8_t>(0x80 | i >> 1);
  }
  // Gathers the pieces in the order they are written and reports success each time, so the writer
  // is never told to stop.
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
    // bmp_palette_entry gives the bytes as a BMP stores them, blue first, hence the reversed order
    // here.
    EXPECT_EQ(r.image.palette[i], (Rgba{e[2], e[1], e[0], 255})) << i;
  }
}

// Overwrites bytes from pos on without changing the length; at() throws if a case reaches past the
// end. It works on its own copy, so calls can be nested to change several fields.
ByteVec with(ByteVec b, std::size_t pos, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t v : bytes) b.at(pos++) = v;
  return b;
}

using BadCase = test::BadImageCase;
using test::cut;

class RefusesBmp : public testing::TestWithParam<BadCase> {};

// Checks the number that comes with the fault as well as the fault, since callers can show it.
// Each file is built by calling c.file() when the test runs.
TEST_P(RefusesBmp, WithItsFault) {
  const BadCase& c = GetParam();
  const ReadResult r = read_bmp(c.file(), kLimits);
  EXPECT_EQ(r.error.fault, c.fault);
  EXPECT_EQ(r.error.value, c.value);
  // A refused file must not hand out pixels read before the fault was found.
  EXPECT_TRUE(r.image.pixels.empty() || !r.ok());
}

ByteVec good() { return test::simple_bmp(8, 4, 16); }  // 14 + 40 + 64 palette bytes, pixels at 118

// Many cases change good() at the usual little-endian header fields: pixel offset at 10, header
// size at 14, width at 18, height at 22, planes at 26, bits at 28, compression at 30 and colours
// used at 46. The number after a fault is the value expected with it: 0x01, 0x01 at 46 is 257
// colours. For too_large it is the pixel count, and 0x7FFFFFFF squared is 0x3FFFFFFF00000001, so
// the product needs 64 bits. Pixel offset 117 is the last palette byte, one short of the valid
// 118.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusesBmp,
    testing::Values(
        BadCase{"empty", [] { return ByteVec{}; }, ReadFault::truncated},
        BadCase{"not_bmp", [] { return with(good(), 0, {'P', 'M'}); }, ReadFault::unknown_format},
        BadCase{"file_header_cut", [] { return cut(good(), 16); }, ReadFault::truncated},
        BadCase{"info_header_cut", [] { return cut(good(), 40); }, ReadFault::truncated},
        BadCase{"os2_header", [] { return with(good(), 14, {64, 0, 0, 0}); }, ReadFault::unsupported, 64},
        BadCase{"header_size_huge", [] { return with(good(), 14, {0xFF, 0xFF, 0xFF, 0xFF}); }, ReadFault::unsupported,
                0xFFFFFFFF},
        BadCase{"width_zero", [] { return with(good(), 18, {0, 0, 0, 0}); }, ReadFault::bad_header, 0},
        BadCase{"width_negative", [] { return with(good(), 18, {0xFF, 0xFF, 0xFF, 0xFF}); }, ReadFault::bad_header,
                0xFFFFFFFF},
        BadCase{"height_zero", [] { return with(good(), 22, {0, 0, 0, 0}); }, ReadFault::bad_header, 0},
        BadCase{"height_min", [] { return with(good(), 22, {0, 0, 0, 0x80}); }, ReadFault::bad_header, 0x80000000},
        BadCase{"planes_two", [] { return with(good(), 26, {2, 0}); }, ReadFault::bad_header, 2},
        BadCase{"bits2", [] { return with(good(), 28, {2, 0}); }, ReadFault::unsupported, 2},
        BadCase{"rle8_of_4_bits", [] { return with(with(good(), 28, {4, 0}), 30, {1, 0, 0, 0}); },
                ReadFault::unsupported, 1},
        BadCase{"rle4_of_8_bits", [] { return with(good(), 30, {2, 0, 0, 0}); }, ReadFault::unsupported, 2},
        BadCase{"jpeg_inside", [] { return with(good(), 30, {4, 0, 0, 0}); }, ReadFault::unsupported, 4},
        BadCase{"bitfields_of_8_bits", [] { return with(good(), 30, {3, 0, 0, 0}); }, ReadFault::unsupported, 3},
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
        BadCase{"masks_not_runs", [] { return test::bmp_file(true_colour(40, 2, 2, 32, 3, {0xF0F, 0xF0, 0xF000})); },
                ReadFault::unsupported, 3},
        BadCase{"mask_past_16_bits", [] { return test::bmp_file(true_colour(40, 2, 2, 16, 3, {0x1F800, 0x7E0, 0x1F})); },
                ReadFault::unsupported, 3},
        BadCase{"mask_empty", [] { return test::bmp_file(true_colour(40, 2, 2, 16, 3, {0xF800, 0, 0x1F})); },
                ReadFault::unsupported, 3},
        BadCase{"alpha_mask_overlaps", [] {
                  // 0x8001 breaks two rules: its bits 15 and 0 are no unbroken run, and bit 0 also
                  // belongs to the blue mask 0x1F.
                  return test::bmp_file(true_colour(124, 2, 2, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8001}));
                },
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
  // Four filler bytes go in at 118 and the header now says 122. The filler 9 is a valid index
  // among 16 colours, so a reader that ignored the offset would return shifted pixels without a
  // fault, and the comparison below catches it.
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
  // The second file ends at byte 54, right after its headers. Looking for the palette first would
  // give truncated instead of size_refused.
  for (const ByteVec& file : {test::simple_bmp(9, 4, 16), cut(test::simple_bmp(9, 4, 16), 54)}) {
    const ReadResult r = read_bmp(file, eight_by_four);
    EXPECT_EQ(r.error.fault, ReadFault::size_refused);
    EXPECT_EQ(r.error.width, 9);
    EXPECT_EQ(r.error.height, 4);
    EXPECT_TRUE(r.image.pixels.empty());
  }
  // The limit can also be a rule instead of one size: 16 x 8 passes, 16 x 4 fails on its height.
  const ReadLimits sides_of_eight(512 * 512, [](std::int32_t w, std::int32_t h) { return w % 8 == 0 && h % 8 == 0; });
  EXPECT_TRUE(read_bmp(test::simple_bmp(16, 8, 4), sides_of_eight).ok());
  EXPECT_EQ(read_bmp(test::simple_bmp(16, 4, 4), sides_of_eight).error.fault, ReadFault::size_refused);
  EXPECT_EQ(read_bmp(test::simple_bmp(600, 500, 2), eight_by_four).error.fault, ReadFault::too_large);
}

// Run-length streams written by hand, as encoders other than the tests'
// own write them: moves, rows ended early, the end mark missing, pixels
// given one by one with an odd count; and the damage a stream can carry.
TEST(ReadBmp, RunLengthStreams) {
  struct Case {
    const char* what;
    int bits;
    std::int32_t w, h;
    bool top_down;
    ByteVec stream;
    ReadFault fault;
    std::vector<std::uint8_t> pixels;  // top row first, when read
    std::string detail = {};
  };
  // A pair is a count and a value, while a first byte of 0 is a command: 0 0 ends the row, 0 1
  // ends the picture, 0 2 moves right and down by the next two bytes, and 0 n with n from 3 gives
  // n pixels one by one, padded to an even number of bytes. In the move case, 5 lands at column 0
  // and leaves the position at 1; moving by 2 and 1 puts the 6 at column 3 of the second stored
  // row, the middle one shown. Skipped pixels read as 0.
  const std::vector<Case> cases = {
      // Bottom-up: the first row stored is the last one shown.
      {"runs and pixels one by one", 8, 5, 2, false, {2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 5, 4, 0, 1}, ReadFault::none,
       {4, 4, 4, 4, 4, 7, 7, 1, 2, 3}},
      {"a row ended early, the rest of the picture skipped", 8, 3, 3, false, {1, 9, 0, 0, 2, 8, 0, 1},
       ReadFault::none, {0, 0, 0, 8, 8, 0, 9, 0, 0}},
      {"a move right and down", 8, 4, 3, false, {1, 5, 0, 2, 2, 1, 1, 6, 0, 1}, ReadFault::none,
       {0, 0, 0, 0, 0, 0, 0, 6, 5, 0, 0, 0}},
      {"no end mark after the last row", 8, 2, 2, false, {2, 1, 0, 0, 2, 3}, ReadFault::none, {3, 3, 1, 1}},
      {"stored top-down", 8, 2, 2, true, {2, 1, 0, 0, 2, 3, 0, 1}, ReadFault::none, {1, 1, 3, 3}},
      {"RLE4 runs alternate the halves", 4, 5, 1, false, {5, 0x12, 0, 1}, ReadFault::none, {1, 2, 1, 2, 1}},
      {"RLE4 three pixels one by one, padded", 4, 4, 1, false, {0, 3, 0x34, 0x50, 1, 0x66, 0, 1}, ReadFault::none,
       {3, 4, 5, 6}},
      {"a run past the end of its row", 8, 3, 2, false, {4, 1, 0, 1}, ReadFault::corrupt, {},
       "a run passes the end of its row"},
      {"pixels below the last row", 8, 2, 1, false, {2, 1, 0, 0, 1, 1, 0, 1}, ReadFault::corrupt, {},
       "pixels below the last row"},
      {"a move out of the picture", 8, 2, 2, false, {0, 2, 3, 0}, ReadFault::corrupt, {}, "a move out of the picture"},
      {"the stream ends with rows to come", 8, 2, 2, false, {2, 1, 0, 0}, ReadFault::truncated, {}},
      {"a move cut short", 8, 2, 2, false, {0, 2, 1}, ReadFault::truncated, {}},
      {"pixels one by one cut short", 8, 4, 1, false, {0, 4, 1, 2, 3}, ReadFault::truncated, {}},
      {"a stream of one byte", 8, 1, 1, false, {0}, ReadFault::truncated, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpLayout s = paletted(40, c.w, c.h, c.top_down, static_cast<std::uint16_t>(c.bits), 16);
    s.compression = c.bits == 8 ? 1 : 2;
    // The stream is stored as given, in place of a coding of the indices that paletted filled in.
    s.rle = c.stream;
    const ReadResult r = read_bmp(test::bmp_file(s), kLimits);
    EXPECT_EQ(r.error.fault, c.fault) << r.error.detail;
    EXPECT_EQ(r.error.detail, c.detail);
    // A fault anywhere in the stream leaves no pixels, not even those of rows already decoded.
    EXPECT_EQ(r.image.pixels, c.fault == ReadFault::none ? c.pixels : std::vector<std::uint8_t>{});
  }
  // An index past a palette of 16 entries, named where it lands.
  BmpLayout s = paletted(40, 4, 2, false, 8, 16);
  s.compression = 1;
  // The first stored row is four 1s. The second holds one 1 and then a run of two 16s, so the
  // first bad pixel is at column 1, and as the second of two bottom-up rows it is y = 0.
  s.rle = {4, 1, 0, 0, 1, 1, 2, 16, 0, 1};
  const ReadResult r = read_bmp(test::bmp_file(s), kLimits);
  EXPECT_EQ(r.error.fault, ReadFault::index_beyond_palette);
  EXPECT_EQ(r.error.value, 16u);
  EXPECT_EQ(r.error.x, 1);
  EXPECT_EQ(r.error.y, 0);
}

TEST(ReadBmp, NamesThePixelBeyondThePalette) {
  // Rows of 8 one-byte pixels need no padding, so byte 118 + 5 is column 5 of the first stored
  // row.
  const ReadResult r = read_bmp(with(good(), 118 + 5, {200}), kLimits);
  EXPECT_EQ(r.error.fault, ReadFault::index_beyond_palette);
  EXPECT_EQ(r.error.x, 5);
  EXPECT_EQ(r.error.y, 3);  // stored bottom-up: the first stored row is the last
}

// The files ImageMagick writes, where it is installed: a picture of 200
// colours, one of 12 and one with transparent pixels, written by the test as
// PPM and PAM files, saved by `convert` in the BMP kinds it makes (each
// checked to be the kind it was meant to be) and read back: every pixel must
// be its colour, to within what a channel of fewer bits holds.
TEST(ReadBmp, FilesImageMagickWrites) {
  // Debian's ImageMagick, by its own path, as the CI scripts call it.
  const std::string convert = "/usr/bin/convert";
  // Skips instead of failing, so the suite can pass on a machine without the program.
  if (access(convert.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << convert << " (ImageMagick) here";
  const test::fs::path dir = test::fresh_dir("bmp_read_imagemagick");
  // The Netpbm headers below spell out 40 and 12 as text, so a change here must be made there too.
  constexpr int kW = 40, kH = 12;
  // Colour and alpha of each pixel of the three pictures.
  const auto many = [](int x, int y) {
    // Over 40 x 12 pixels i runs from 0 to 13 + 77 = 90, and each i has its own red byte. That is
    // more colours than 4 bits can index, so the palette files must come out at 8 bits; three
    // equal pixels side by side give RLE some runs.
    const int i = (x / 3 + y * 7) % 200;
    return Rgba{static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91), static_cast<std::uint8_t>(i * 53), 255};
  };
  const auto few = [](int x, int y) {
    // Twelve colours fit a 4-bit palette, which the cases using this picture expect.
    const int i = (x / 2 + y) % 12;
    return Rgba{static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(255 - i * 20), 100, 255};
  };
  const auto alpha = [&](int x, int y) {
    Rgba c = many(x, y);
    // Only 0 and 255 occur, so even a 1-bit alpha channel holds the value exactly and the check on
    // alpha needs no tolerance.
    c.a = (x + y) % 5 == 0 ? 0 : 255;
    return c;
  };
  // Writes a P7 (PAM) file with alpha or a P6 (PPM) file without. Both have a maximum of 255, so
  // each sample is one byte, rows from the top.
  const auto netpbm = [&](const char* name, const auto& colour, bool with_alpha) {
    const std::string head = with_alpha ? "P7\nWIDTH 40\nHEIGHT 12\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                        : "P6 40 12 255\n";
    ByteVec b(head.begin(), head.end());
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const Rgba c = colour(x, y);
        b.insert(b.end(), {c.r, c.g, c.b});
        if (with_alpha) b.push_back(c.a);
      }
    }
    test::write_file(dir / name, b);
  };
  netpbm("many.ppm", many, false);
  netpbm("few.ppm", few, false);
  netpbm("alpha.pam", alpha, true);

  struct Case {
    const char* source;
    const char* options;  // before the output file
    std::uint32_t header, bits, compression;
    int channel_bits;     // of red and blue; green has one more at 16 bits 5-6-5
    bool has_alpha;
  };
  const Case cases[] = {
      {"many.ppm", "-type Palette -compress RLE BMP3:", 40, 8, 1, 8, false},
      {"many.ppm", "-type Palette BMP:", 124, 8, 1, 8, false},
      {"few.ppm", "-type Palette BMP3:", 40, 4, 0, 8, false},
      {"few.ppm", "-type Palette BMP2:", 12, 4, 0, 8, false},
      {"many.ppm", "-type TrueColor BMP2:", 12, 24, 0, 8, false},
      {"many.ppm", "-type TrueColor BMP3:", 40, 24, 0, 8, false},
      {"many.ppm", "-type TrueColor BMP:", 124, 24, 0, 8, false},
      {"many.ppm", "-define bmp:subtype=RGB565 -type TrueColor BMP:", 124, 16, 3, 5, false},
      {"alpha.pam", "-define bmp:subtype=ARGB1555 BMP:", 124, 16, 3, 5, true},
      {"alpha.pam", "BMP:", 124, 32, 3, 8, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.options);
    const test::fs::path out = dir / ("out" + std::to_string(n++) + ".bmp");
    // The options end in a format prefix such as BMP3:, which must touch the file name, so no
    // space is added between them.
    const std::string cmd = convert + " " + (dir / c.source).string() + " " + c.options + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const ByteVec file = test::read_file(out);
    // 34 is the end of the compression field at byte 30, so the header reads below stay inside the
    // file.
    ASSERT_GE(file.size(), 34u);
    const bool core = c.header == 12;
    EXPECT_EQ(*le32(file, 14), c.header);
    // In the 12-byte header width and height take two bytes each, which puts the bit depth at 24
    // instead of 28. It has no compression field, so 0 is compared in its place.
    EXPECT_EQ(*le16(file, core ? 24 : 28), c.bits);
    EXPECT_EQ(core ? 0u : *le32(file, 30), c.compression);
    const ReadResult r = read_bmp(file, kLimits);
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.error.fault) << " " << r.error.detail;
    ASSERT_EQ(r.image.width, kW);
    ASSERT_EQ(r.image.height, kH);
    // The plus turns a lambda without captures into a function pointer, giving both the same type.
    // The alpha lambda captures many and cannot be converted, so nullptr stands for it and the
    // loop calls it directly.
    const auto& colour = std::string(c.source) == "few.ppm" ? +few : std::string(c.source) == "many.ppm" ? +many : nullptr;
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const Rgba want = colour != nullptr ? colour(x, y) : alpha(x, y);
        const std::size_t i = static_cast<std::size_t>(y * kW + x);
        Rgba got;
        if (r.image.kind == ImageKind::indexed) {
          // at() throws on an index outside the palette instead of reading past it.
          got = r.image.palette.at(r.image.pixels[i]);
        } else {
          got = {r.image.pixels[4 * i], r.image.pixels[4 * i + 1], r.image.pixels[4 * i + 2], r.image.pixels[4 * i + 3]};
        }
        // A channel of b bits holds about the colour's top bits: ImageMagick
        // scales down from 16 bits and cuts, so within 2^(9-b).
        const auto near = [](int a, int b, int bits) { return std::abs(a - b) <= (bits >= 8 ? 0 : 1 << (9 - bits)); };
        // Of the 16-bit cases the one without alpha is 5-6-5, so its green has 6 bits; the one
        // with alpha is 1-5-5-5 and stays at 5.
        const int green_bits = c.bits == 16 && !c.has_alpha ? c.channel_bits + 1 : c.channel_bits;
        const bool same = near(got.r, want.r, c.channel_bits) && near(got.g, want.g, green_bits) &&
                          near(got.b, want.b, c.channel_bits) && got.a == (c.has_alpha ? want.a : 255);
        // Each wrong pixel is counted but only the first three are reported, so a wholly wrong
        // picture does not print 480 failures.
        if (!same && wrong++ < 3) {
          ADD_FAILURE() << "pixel (" << x << "," << y << "): " << int{got.r} << " " << int{got.g} << " " << int{got.b}
                        << " " << int{got.a} << ", not " << int{want.r} << " " << int{want.g} << " " << int{want.b}
                        << " " << int{want.a};
        }
      }
    }
  }
  // Reached only when no ASSERT has ended the test earlier; after such a failure the files stay in
  // the directory.
  test::fs::remove_all(dir);
}

}  // namespace
}  // namespace pak2bmp

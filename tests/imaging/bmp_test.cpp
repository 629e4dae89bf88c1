/*
 * Writes small pictures through write_bmp into an in-memory sink and compares the bytes with sizes
 * and headers worked out by hand. The expected layout is a 54-byte head, a 1,024-byte palette,
 * then the rows from the bottom up, each padded to a multiple of 4 bytes, so pixels start at
 * 1,078. The helpers for size, padding, palette entry and head are also called directly and held
 * to the same numbers. The last tests cover a picture without rows, a sink that fails part way and
 * pictures whose fields disagree.
 */
#include "imaging/bmp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memory_sink.hpp"

namespace pak2bmp {
namespace {

using test::MemorySink;

std::uint32_t le32_at(const std::vector<std::uint8_t>& v, std::size_t pos) {
  // The top byte is widened to unsigned first: a byte promotes to int, where 0x80 or more shifted
  // by 24 would not fit. The caller must make sure that pos + 3 lies inside the vector.
  return v[pos] | v[pos + 1] << 8 | v[pos + 2] << 16 | std::uint32_t(v[pos + 3]) << 24;
}

TEST(BmpWriter, FileSizesAndPadding) {
  const struct {
    int w, h;
    std::uint64_t size;
    std::uint32_t pad;
  } cases[] = {{256, 240, 62518, 0}, {256, 256, 66614, 0}, {320, 240, 77878, 0},
               {160, 120, 20278, 0}, {512, 480, 246838, 0}, {102, 7, 1078 + 104 * 7, 2},
               {1, 1, 1078 + 4, 3},   {3, 2, 1078 + 8, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(bmp_file_size(c.w, c.h), c.size) << c.w << "x" << c.h;
    EXPECT_EQ(bmp_row_padding(c.w), c.pad) << c.w;
    // Widening one factor first makes the product a size_t. The palette below is 256 words of two
    // bytes, hence 512.
    std::vector<std::uint8_t> pixels(std::size_t(c.w) * c.h, 7);
    std::vector<std::uint8_t> palette(512);
    MemorySink out;
    ASSERT_TRUE(write_bmp(out, {c.w, c.h, pixels, palette}));
    EXPECT_EQ(out.bytes.size(), c.size);
    EXPECT_EQ(le32_at(out.bytes, 2), c.size);
    EXPECT_EQ(le32_at(out.bytes, 10), 1078u);
    EXPECT_EQ(le32_at(out.bytes, 34), 0u) << "image size stays 0";
  }
}

TEST(BmpWriter, PaletteEntriesAreEightTimesEachComponent) {
  const struct {
    std::uint16_t word;
    std::array<std::uint8_t, 4> entry;  // blue, green, red, 0
  } cases[] = {{0x7FFF, {0xF8, 0xF8, 0xF8, 0}}, {0x001F, {0, 0, 0xF8, 0}}, {0x03E0, {0, 0xF8, 0, 0}},
               {0x7C00, {0xF8, 0, 0, 0}},       {0x8000, {0, 0, 0, 0}},    {0x4210, {0x80, 0x80, 0x80, 0}},
               {0x0421, {0x08, 0x08, 0x08, 0}}};
  for (const auto& c : cases) {
    // The low five bits are red, the next five green, the next five blue, and bit 15 has no
    // effect. 0x4210 holds 16 in each component, and 16 * 8 = 0x80.
    EXPECT_EQ(bmp_palette_entry(c.word), c.entry) << std::hex << c.word;
    // Placed as colour 255, the last entry of the palette.
    std::vector<std::uint8_t> palette(512);
    palette[510] = static_cast<std::uint8_t>(c.word);
    palette[511] = static_cast<std::uint8_t>(c.word >> 8);
    // The entry for colour 255 takes bytes 1,074 to 1,077, the last four before the pixels.
    const auto head = bmp_head(4, 1, palette);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(head[54 + 4 * 255 + i], c.entry[i]);
  }
}

TEST(BmpWriter, WholeFileOfASmallPaddedPicture) {
  // A 3 x 2 picture: rows of 3 pixels padded to 4, bottom row first.
  const std::vector<std::uint8_t> pixels = {1, 2, 3,   // top row
                                            4, 5, 6};  // bottom row
  std::vector<std::uint8_t> palette(512);
  palette[2] = 0x1F;  // colour 1: red 31
  palette[3] = 0x80;  // bit 15 set, ignored
  MemorySink out;
  ASSERT_TRUE(write_bmp(out, {3, 2, pixels, palette}));
  const std::vector<std::uint8_t> head = {
      'B', 'M', 0x3E, 0x04, 0, 0,  // file size 1,086
      0, 0, 0, 0,                  // reserved
      0x36, 0x04, 0, 0,            // pixels at 1,078
      40, 0, 0, 0,                 // information header size
      3, 0, 0, 0, 2, 0, 0, 0,      // width, height
      1, 0, 8, 0,                  // planes, bits per pixel
      0, 0, 0, 0, 0, 0, 0, 0,      // compression, image size
      0, 0, 0, 0, 0, 0, 0, 0,      // resolutions
      0, 1, 0, 0, 0, 0, 0, 0,      // colours used 256, important 0
  };
  ASSERT_EQ(out.bytes.size(), 1086u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.bytes.begin(), out.bytes.begin() + 54), head);
  // Colour 1 sits at 54 + 4 = 58, in the order blue, green, red, 0.
  EXPECT_EQ(std::vector<std::uint8_t>(out.bytes.begin() + 58, out.bytes.begin() + 62),
            (std::vector<std::uint8_t>{0, 0, 0xF8, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.bytes.begin() + 1078, out.bytes.end()),
            (std::vector<std::uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
  EXPECT_LE(out.writes, 1 + 2 * 2) << "header and palette go in one write, then each row and its padding";
}

// A picture 0 rows high is a BMP all the same (only PNG cannot hold one):
// the header and the palette, with height 0 and the size they take.
TEST(BmpWriter, APictureWithoutRowsIsItsHeaderAndPalette) {
  std::vector<std::uint8_t> palette(512);
  MemorySink out;
  ASSERT_TRUE(write_bmp(out, {64, 0, {}, palette}));
  ASSERT_EQ(out.bytes.size(), 14u + 40u + 1024u);
  EXPECT_EQ(out.bytes[2] | out.bytes[3] << 8, 1078) << "the file size";
  EXPECT_EQ(out.bytes[18], 64) << "the width";
  EXPECT_EQ(std::vector<std::uint8_t>(out.bytes.begin() + 22, out.bytes.begin() + 26),
            (std::vector<std::uint8_t>{0, 0, 0, 0}))
      << "the height";
}

TEST(BmpWriter, StopsAtTheFirstFailedWriteAndRefusesInconsistentPictures) {
  std::vector<std::uint8_t> pixels(64 * 4), palette(512);
  MemorySink failing;
  failing.fail_after = 2;
  EXPECT_FALSE(write_bmp(failing, {64, 4, pixels, palette}));
  // Two writes succeed and the third is refused, so a count of 3 means that nothing was tried
  // after the failure.
  EXPECT_EQ(failing.writes, 3);
  MemorySink out;
  EXPECT_FALSE(write_bmp(out, {0, 4, pixels, palette}));
  // 64 x 5 needs 320 pixels and there are 256. Both refusals must come before the first write,
  // because the sink is expected to stay empty.
  EXPECT_FALSE(write_bmp(out, {64, 5, pixels, palette})) << "pixels shorter than width x height";
  EXPECT_TRUE(out.bytes.empty());
}

}  // namespace
}  // namespace pak2bmp

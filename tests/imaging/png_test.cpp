#include "imaging/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/memory_sink.hpp"

#ifdef PAK2BMP_HAVE_PNG
#include "support/png_reader.hpp"
#endif

namespace pak2bmp {
namespace {

using test::MemorySink;

#ifdef PAK2BMP_HAVE_PNG

// A 3 x 2 picture (an odd width, which a BMP would pad and a PNG does not)
// whose first colour words are the writer's worked examples.
struct SmallPicture {
  std::vector<std::uint8_t> pixels = {0, 1, 2, 3, 4, 5};
  std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(512, 0);
  SmallPicture() {
    const std::uint16_t words[] = {0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x8000, 0x4210};
    for (int i = 0; i < 6; ++i) {
      palette[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
      palette[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    palette[510] = 0xFF;  // entry 255: 0x7FFF with bit 15 set
    palette[511] = 0xFF;
  }
  Picture picture() const { return {3, 2, pixels, palette}; }
};

TEST(PngWriter, PalettedFileWithTheBmpColours) {
  const SmallPicture s;
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    MemorySink out;
    ASSERT_TRUE(write_png(out, s.picture(), transparent));
    const auto d = test::decode_png(out.bytes);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.colour_type, 3);
    EXPECT_EQ(d.compression, 0);
    EXPECT_EQ(d.filter, 0);
    // All 256 entries, as the BMP palette holds them (its B, G, R turned
    // round to R, G, B): F8 F8 F8, then red, green and blue at F8, black
    // for bit 15 alone, 80 80 80, and black for the unused entries.
    ASSERT_EQ(d.plte.size(), 768u);
    const std::vector<std::uint8_t> head = {0xF8, 0xF8, 0xF8, 0xF8, 0x00, 0x00, 0x00, 0xF8, 0x00,
                                            0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80};
    EXPECT_EQ(std::vector<std::uint8_t>(d.plte.begin(), d.plte.begin() + 18), head);
    EXPECT_EQ(std::count(d.plte.begin() + 18, d.plte.end() - 3, 0), 768 - 21);
    EXPECT_EQ(std::vector<std::uint8_t>(d.plte.end() - 3, d.plte.end()), (std::vector<std::uint8_t>{0xF8, 0xF8, 0xF8}));
    EXPECT_EQ(d.pixels, s.pixels);
    if (transparent) {
      EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
      EXPECT_EQ(d.trns, (std::vector<std::uint8_t>{0}));
    } else {
      EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    }
  }
}

TEST(PngWriter, RefusesWhatItCannotWriteWhole) {
  const SmallPicture s;
  const std::vector<std::pair<const char*, Picture>> bad = {
      {"width 0", {0, 2, s.pixels, s.palette}},
      {"height 0", {3, 0, s.pixels, s.palette}},
      {"negative height", {3, -1, s.pixels, s.palette}},
      {"pixels short", {3, 3, s.pixels, s.palette}},
  };
  for (const auto& [what, picture] : bad) {
    SCOPED_TRACE(what);
    MemorySink out;
    EXPECT_FALSE(write_png(out, picture, false));
  }
  // A write that fails, first or later, fails the file.
  for (int after : {0, 1, 2}) {
    MemorySink out;
    out.fail_after = after;
    EXPECT_FALSE(write_png(out, s.picture(), true)) << "writes failing after " << after;
  }
}

#else

TEST(PngWriter, ThisBuildHasNoPng) {
  EXPECT_FALSE(png_available());
  const std::vector<std::uint8_t> pixels(4, 0), palette(512, 0);
  MemorySink out;
  EXPECT_FALSE(write_png(out, {2, 2, pixels, palette}, false));
  EXPECT_TRUE(out.bytes.empty());
}

#endif

}  // namespace
}  // namespace pak2bmp

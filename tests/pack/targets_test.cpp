#include "pack/targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pak2bmp::pack {
namespace {

// A 4 x 2 original whose palette shows grey levels 8 x i in entry i, with
// bit 15 set in every odd entry; entry 9 repeats entry 1's colour.
PictureValues original() {
  PictureValues p;
  p.made = true;
  p.width = 4;
  p.height = 2;
  p.pixels = {0, 1, 2, 3, 9, 5, 6, 7};
  for (int i = 0; i < 256; ++i) {
    const int c = i % 32;
    p.words[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(c | c << 5 | c << 10 | (i % 2 ? 0x8000 : 0));
  }
  p.words[9] = p.words[1];
  return p;
}

Rgba grey(int v) { return Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), 255}; }

DecodedImage indexed(std::vector<std::uint8_t> pixels, std::vector<Rgba> palette) {
  DecodedImage im;
  im.kind = ImageKind::indexed;
  im.width = 4;
  im.height = 2;
  im.pixels = std::move(pixels);
  im.palette = std::move(palette);
  return im;
}

DecodedImage rgba(const std::vector<Rgba>& colours) {
  DecodedImage im;
  im.kind = ImageKind::rgba;
  im.width = 4;
  im.height = 2;
  for (const Rgba& c : colours) im.pixels.insert(im.pixels.end(), {c.r, c.g, c.b, c.a});
  return im;
}

std::vector<Rgba> shown(const PictureValues& p, int entries) {
  std::vector<Rgba> out;
  for (int i = 0; i < entries; ++i) out.push_back(shown_colour(p.words[static_cast<std::size_t>(i)]));
  return out;
}

// Colour words from 8-bit colours: 5 bits per channel, (v + 4) / 8 at most
// 31; the original word where the colour did not change, bit 15 included.
struct WordCase {
  std::string name;
  Rgba colour;
  std::uint16_t original;
  std::uint16_t word;
  bool rounded;
};

class StoredWord : public testing::TestWithParam<WordCase> {};

TEST_P(StoredWord, RoundsAndKeeps) {
  const WordCase& c = GetParam();
  bool rounded = false;
  EXPECT_EQ(stored_word(c.colour, c.original, rounded), c.word);
  EXPECT_EQ(rounded, c.rounded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredWord,
    testing::Values(WordCase{"unchanged_keeps_bit15", {248, 0, 8, 255}, 0x841F, 0x841F, false},
                    WordCase{"changed_keeps_bit15", {0, 248, 0, 255}, 0x801F, 0x83E0, false},
                    WordCase{"changed_without_bit15", {8, 16, 24, 255}, 0x0000, 0x0C41, false},
                    WordCase{"rounded_up", {4, 12, 252, 255}, 0x0000, 0x7C41, true},
                    WordCase{"rounded_down", {3, 11, 19, 255}, 0x0000, 0x0820, true},
                    WordCase{"white_255", {255, 255, 255, 255}, 0x0000, 0x7FFF, true},
                    WordCase{"rounded_to_the_original", {250, 0, 0, 255}, 0x801F, 0x801F, true}),
    [](const testing::TestParamInfo<WordCase>& i) { return i.param.name; });

TEST(Targets, PalettedEditGivesItsIndicesAndPalette) {
  const PictureValues o = original();
  std::vector<Rgba> pal = shown(o, 16);  // fewer than 256 entries
  pal[3] = grey(200);
  pal[4] = Rgba{7, 8, 9, 255};  // rounded
  EditTarget t;
  ASSERT_FALSE(make_target(indexed({0, 1, 2, 3, 4, 15, 6, 7}, pal), o, false, t));
  EXPECT_EQ(t.pixels, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 15, 6, 7}));
  EXPECT_EQ(t.words[3], (25 | 25 << 5 | 25 << 10) | 0x8000);
  EXPECT_EQ(t.words[4], 1 | 1 << 5 | 1 << 10);
  EXPECT_EQ(t.rounded, 1u);
  for (std::size_t i : {0u, 1u, 2u, 5u, 15u, 16u, 200u, 255u}) EXPECT_EQ(t.words[i], o.words[i]) << i;
  EXPECT_EQ(t.pixels_changed, 2u);
  EXPECT_EQ(t.words_changed, 2u);
}

TEST(Targets, TrueColourMapsToTheOriginalPalette) {
  const PictureValues o = original();
  // Pixel 0: alpha 0 gives 0. Pixel 4 shows its original colour (entry 9,
  // the same colour as entry 1) and keeps index 9. Pixel 5 becomes entry
  // 1's colour: the lowest index of it. Pixel 6 takes entry 0's colour,
  // black, which entries 32, 64, ... have too: the lowest of those other
  // than 0. Alpha other than 0 is ignored (pixel 7).
  std::vector<Rgba> colours = shown(o, 8);
  colours[0].a = 0;
  colours[0].r = 99;
  colours[4] = shown_colour(o.words[9]);
  colours[5] = shown_colour(o.words[1]);
  colours[6] = shown_colour(o.words[0]);
  colours[7].a = 7;
  EditTarget t;
  ASSERT_FALSE(make_target(rgba(colours), o, false, t));
  EXPECT_EQ(t.pixels, (std::vector<std::uint8_t>{0, 1, 2, 3, 9, 1, 32, 7}));
  EXPECT_EQ(t.words, o.words);
  EXPECT_EQ(t.pixels_changed, 2u);
}

TEST(Targets, ColoursNotInThePaletteRefuseOrMoveToTheNearest) {
  const PictureValues o = original();
  std::vector<Rgba> colours = shown(o, 8);
  colours[2] = grey(13);            // between 8 (entry 1) and 16 (entry 2): nearer 16
  colours[5] = Rgba{12, 12, 12, 255};  // exactly between 8 and 16: the lower index
  colours[6] = grey(13);
  EditTarget t;
  const EditRefusal r = make_target(rgba(colours), o, false, t);
  EXPECT_EQ(r.kind, RefusalKind::colours_missing);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.colour, 0x0D0D0Du);
  EXPECT_EQ(r.x, 2);
  EXPECT_EQ(r.y, 0);

  EditTarget n;
  ASSERT_FALSE(make_target(rgba(colours), o, true, n));
  EXPECT_EQ(n.pixels, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 1, 2, 7}));
  EXPECT_EQ(n.moved, 3u);
}

TEST(Targets, SizeMustBeTheOriginals) {
  DecodedImage im = indexed(std::vector<std::uint8_t>(8, 0), {grey(0)});
  im.width = 8;
  im.height = 1;
  EditTarget t;
  const EditRefusal r = make_target(im, original(), false, t);
  EXPECT_EQ(r.kind, RefusalKind::size_differs);
  EXPECT_EQ(std::make_pair(r.edit_width, r.edit_height), std::make_pair(8, 1));
  EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(4, 2));
}

}  // namespace
}  // namespace pak2bmp::pack

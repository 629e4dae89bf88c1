#include "pack/targets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// The colour of each pixel, as a palette shows it.
std::vector<Rgba> colours_of(const std::vector<std::uint8_t>& pixels, const std::vector<Rgba>& palette) {
  std::vector<Rgba> out;
  for (const std::uint8_t v : pixels) out.push_back(palette[v]);
  return out;
}
std::vector<Rgba> pixel_colours(const PictureValues& o) { return colours_of(o.pixels, shown(o, 256)); }

// Another picture reads the palette and lets no entry change.
PaletteShare no_recolouring(PaletteShare s) {
  s.others_recolour = [](int, std::uint16_t) { return false; };
  return s;
}

// Every entry of the original shown, so that no entry is free.
PaletteShare all_shown(const PictureValues& o) {
  PaletteShare s = own_palette(o);
  s.shown.set();
  return s;
}

// An edit, read as colours, against the original above: what each pixel
// and colour word becomes, and what the line counts.
TEST(Targets, EveryEditIsReadByColour) {
  const PictureValues o = original();
  const Rgba new_colour{200, 96, 40, 255};  // in no entry
  const std::uint16_t new_word = (200 / 8) | (96 / 8) << 5 | (40 / 8) << 10;
  struct Case {
    std::string name;
    DecodedImage edit;
    PaletteShare share;
    bool nearest = false;
    std::vector<std::uint8_t> pixels;              // expected
    std::vector<std::pair<int, std::uint16_t>> words;  // expected changed words
    std::uint64_t pixels_changed = 0, moved = 0, rounded = 0;
  };
  // The original's colours, with the palette reversed in the file.
  std::vector<Rgba> reversed = shown(o, 256);
  std::reverse(reversed.begin(), reversed.end());
  std::vector<std::uint8_t> reversed_pixels;
  for (const std::uint8_t v : o.pixels) reversed_pixels.push_back(static_cast<std::uint8_t>(255 - v));
  // Merged: entries 1 and 9 are one colour, written once; the palette cut
  // to the 10 entries used.
  std::vector<Rgba> merged = shown(o, 10);
  std::vector<std::uint8_t> merged_pixels = o.pixels;
  merged_pixels[4] = 1;
  // A colour one below what the archive stores: rounded to it.
  std::vector<Rgba> off = pixel_colours(o);
  off[2].r = static_cast<std::uint8_t>(off[2].r - 1);
  // Index 3 recoloured in the colour map; index 5 painted with entry 1's
  // colour (pixel 5), with a new colour (pixel 6).
  std::vector<Rgba> recoloured = shown(o, 16);
  recoloured[3] = new_colour;
  // Pixels 6 and 7 both of index 6, and only pixel 6 painted: no
  // recolouring, a free entry.
  PictureValues twice = o;
  twice.pixels[7] = 6;
  std::vector<Rgba> painted = pixel_colours(twice);
  painted[5] = shown_colour(o.words[1]);
  painted[6] = new_colour;
  const std::vector<Case> cases = {
      {"reordered palette: nothing", indexed(reversed_pixels, reversed), own_palette(o), false, o.pixels, {}},
      {"merged and shortened palette: nothing", indexed(merged_pixels, merged), own_palette(o), false, o.pixels, {}},
      {"a colour rounded to the stored one: nothing but the count", rgba(off), own_palette(o), false, o.pixels, {}, 0, 0,
       1},
      {"recoloured in the colour map: one colour word", indexed(o.pixels, recoloured), own_palette(o), false, o.pixels,
       {{3, static_cast<std::uint16_t>(new_word | 0x8000)}}},
      {"recoloured in true colour: one colour word", rgba(colours_of(o.pixels, recoloured)), own_palette(o), false, o.pixels,
       {{3, static_cast<std::uint16_t>(new_word | 0x8000)}}},
      {"a colour the palette holds: its lowest index; a new one: the lowest free entry", rgba(painted), own_palette(o),
       false, {0, 1, 2, 3, 9, 1, 4, 6}, {{4, new_word}}, 2},
      {"a colour only a free entry holds: that entry, which no new colour then takes", [&] {
         // Entry 4 (grey 32) is shown by no pixel: pixel 5 painted grey 32
         // takes it, and the new colour of pixel 6 (whose index 6 pixel 7
         // keeps) the next free entry, 7, its bit 15 kept.
         std::vector<Rgba> c = pixel_colours(twice);
         c[5] = grey(32);
         c[6] = new_colour;
         return rgba(c);
       }(), own_palette(o), false, {0, 1, 2, 3, 9, 4, 7, 6},
       {{7, static_cast<std::uint16_t>(new_word | 0x8000)}}, 2},
      {"transparent: index 0", [&] {
         std::vector<Rgba> c = pixel_colours(o);
         c[1].a = 0;
         return rgba(c);
       }(), own_palette(o), false, {0, 0, 2, 3, 9, 5, 6, 7}, {}, 1},
      {"no free entry: the nearest colour", [&] {
         // The palette holds only greys: red 16 is nearest grey 8 (entries 1
         // and 9: the lower index), green 40 grey 16.
         std::vector<Rgba> c = pixel_colours(o);
         c[2] = Rgba{16, 0, 0, 255};
         c[5] = Rgba{0, 40, 0, 255};
         return rgba(c);
       }(), no_recolouring(all_shown(o)), true, {0, 1, 1, 3, 9, 2, 6, 7}, {}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditTarget t;
    const bool from_twice = c.name.rfind("a colour the palette holds", 0) == 0 || c.name.rfind("a colour only", 0) == 0;
    const PictureValues& from = from_twice ? twice : o;
    ASSERT_FALSE(make_target(edit_colours(c.edit), from, c.share, c.nearest, t));
    EXPECT_EQ(t.pixels, c.pixels);
    std::vector<std::pair<int, std::uint16_t>> words;
    for (int k = 0; k < 256; ++k) {
      if (t.words[static_cast<std::size_t>(k)] != o.words[static_cast<std::size_t>(k)]) {
        words.emplace_back(k, t.words[static_cast<std::size_t>(k)]);
      }
    }
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(t.pixels_changed, c.pixels_changed);
    EXPECT_EQ(t.words_changed, c.words.size());
    EXPECT_EQ(t.moved, c.moved);
    EXPECT_EQ(t.rounded, c.rounded);
  }
}

TEST(Targets, ARecolouringOnlyWhereEveryPictureOfThePaletteAgrees) {
  const PictureValues o = original();
  std::vector<Rgba> c = pixel_colours(o);
  c[3] = Rgba{200, 96, 40, 255};
  // Another picture reading the palette shows index 3 unchanged: entry 3
  // stays, and the pixel takes the lowest free entry.
  PaletteShare share = own_palette(o);
  share.others_recolour = [](int k, std::uint16_t) { return k != 3; };
  share.shown.set(4);
  EditTarget t;
  ASSERT_FALSE(make_target(edit_colours(rgba(c)), o, share, false, t));
  EXPECT_EQ(t.pixels[3], 8);
  EXPECT_EQ(t.words[3], o.words[3]);
  EXPECT_NE(t.words[8], o.words[8]);
  EXPECT_EQ(t.pixels_changed, 1u);
}

TEST(Targets, ColoursThatFindNoPlaceRefuse) {
  const PictureValues o = original();
  std::vector<Rgba> colours = pixel_colours(o);
  colours[2] = Rgba{16, 0, 0, 255};
  colours[5] = Rgba{0, 40, 0, 255};
  colours[6] = Rgba{16, 0, 0, 255};
  EditTarget t;
  PaletteShare share = no_recolouring(all_shown(o));
  share.shown.reset(200);  // one free entry: the first new colour takes it
  const EditRefusal r = make_target(edit_colours(rgba(colours)), o, share, false, t);
  EXPECT_EQ(r.kind, RefusalKind::colours_missing);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.free_entries, 1u);
  EXPECT_EQ(r.colour, 0x002800u);
  EXPECT_EQ(std::make_pair(r.x, r.y), std::make_pair(1, 1));
}

TEST(Targets, AnotherSizeComparesWhereBothHavePixels) {
  const PictureValues o = original();
  // 8 x 2: the left half as it was, the right half new, of entry 2's colour.
  std::vector<Rgba> c;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) c.push_back(x < 4 ? shown_colour(o.words[o.pixels[static_cast<std::size_t>(4 * y + x)]]) : grey(16));
  }
  DecodedImage im = rgba(c);
  im.width = 8;
  EditTarget t;
  ASSERT_FALSE(make_target(edit_colours(im), o, own_palette(o), false, t));
  EXPECT_EQ(std::make_pair(t.width, t.height), std::make_pair(8, 2));
  EXPECT_EQ(t.pixels, (std::vector<std::uint8_t>{0, 1, 2, 3, 2, 2, 2, 2, 9, 5, 6, 7, 2, 2, 2, 2}));
  EXPECT_EQ(t.pixels_changed, 8u);
}

}  // namespace
}  // namespace pak2bmp::pack

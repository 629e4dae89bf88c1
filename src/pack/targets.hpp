#pragma once
// What an edited picture asks for: pixel indices and colour words, worked
// out from the file as read, by colour, and the original picture.
//
// Every edit is read as colours, paletted or not (edit_colours): a pixel's
// colour is its palette entry's or its own, compared at what the archive
// stores, 5 bits per channel shown as 8 x c ((v + 4) / 8, at most 31); alpha
// 0 is transparent, index 0. So the file's palette itself means nothing:
// duplicate colours, reordered, merged or shortened palettes change nothing,
// and an entry recoloured in an editor's colour map is the colour of every
// pixel that uses it.
//
// make_target then gives each pixel an index:
// - a pixel of the colour its original pixel shows keeps the original index;
// - a changed pixel of colour c takes, in this order: an index of the
//   palette that holds c (the lowest other than 0; 0 only when no other
//   does); the entry of its original index changed to c, where every pixel
//   of that index changes to c, in this picture and in every other picture
//   that reads the palette (a recolouring: one colour word); a free entry
//   (no pixel of any picture reading the palette shows it; the lowest other
//   than 0) given the colour c; with `nearest`, the nearest palette colour
//   (least sum of squared differences of red, green and blue; ties to the
//   lower index, index 0 last). Otherwise the picture is refused, with how
//   many colours are missing and how many free entries there were.
// A changed colour word keeps the original word's bit 15, and one whose
// colour is unchanged is the original word.

#include <bitset>
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/image_read.hpp"
#include "pack/capture.hpp"
#include "pack/refusal.hpp"

namespace pak2bmp::pack {

// A transparent pixel (alpha 0) among the colours of an edit.
inline constexpr std::uint32_t kClear = 0x1000000;

// A colour at 5 bits per channel, as a colour word's bits 0-14 hold it:
// (v + 4) / 8 per channel, at most 31.
constexpr std::uint16_t colour5(std::uint32_t rgb) {
  const auto c = [](std::uint32_t v) { return v >= 252 ? 31u : (v + 4u) / 8u; };
  return static_cast<std::uint16_t>(c(rgb >> 16 & 0xFF) | c(rgb >> 8 & 0xFF) << 5 | c(rgb & 0xFF) << 10);
}

// A transparent pixel among the 5-bit colours of an edit.
inline constexpr std::uint16_t kClear5 = 0x8000;

// An edit read as colours: per pixel, top row first, its colour at 5 bits
// per channel or kClear5, and as the file gave it, 0xRRGGBB or kClear (for
// a paletted file through its palette).
struct EditColours {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> index;    // a paletted file's indices, into `table` and `table5`
  std::vector<std::uint32_t> table;   // its palette
  std::vector<std::uint16_t> table5;  // the same at 5 bits
  std::vector<std::uint32_t> colour;  // any other file's colours
  std::vector<std::uint16_t> c5;      // and the same at 5 bits
  std::uint64_t rounded = 0;  // distinct colours of its pixels that the archive stores rounded

  bool paletted() const { return colour.empty(); }
  std::uint32_t rgb(std::size_t i) const { return paletted() ? table[index[i]] : colour[i]; }
  std::uint16_t five(std::size_t i) const { return paletted() ? table5[index[i]] : c5[i]; }
};

EditColours edit_colours(DecodedImage image);

struct EditTarget {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width x height, top row first
  ColourWords words{};
  std::uint64_t pixels_changed = 0;  // against the original at the same place, or all of another size
  std::uint64_t words_changed = 0;
  std::uint64_t rounded = 0;  // colours rounded to 5 bits per channel
  std::uint64_t moved = 0;    // pixels moved to the nearest colour
};

// What the other pictures that read the edited picture's palette allow.
struct PaletteShare {
  ColourWords words{};      // the palette as the edits before this one left it
  std::bitset<256> shown;   // the entries some other picture reading it shows
  // Whether every other picture reading the palette lets entry k become
  // colour c (5 bits per channel): it shows no pixel of k, or it is an edit
  // that turns every pixel of k into c. Unset: no other picture reads it.
  std::function<bool(int k, std::uint16_t c)> others_recolour;
};

// The palette share of a picture no other picture reads the palette of.
PaletteShare own_palette(const PictureValues& original);

// The colour word of an 8-bit colour, rounded, against the original word.
std::uint16_t stored_word(Rgba colour, std::uint16_t original, bool& rounded);

// The 8-bit colour a colour word shows (8 x c per channel).
Rgba shown_colour(std::uint16_t word);

// The target of an edit whose size the caller has accepted: the original's,
// or (a picture that can be rebuilt) another one, compared with the
// original where the two overlap.
EditRefusal make_target(const EditColours& edit, const PictureValues& original, const PaletteShare& share,
                        bool nearest, EditTarget& out);

}  // namespace pak2bmp::pack

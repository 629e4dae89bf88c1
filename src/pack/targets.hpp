#pragma once
// What an edited picture asks for: pixel indices and colour words, worked
// out from the file as read and the original picture.
//
// - A paletted file gives its indices and palette as they are. Its colours
//   are rounded to what the archive stores, 5 bits per channel shown as
//   8 x c ((v + 4) / 8, at most 31); an entry whose rounded colour is the
//   original's keeps the original colour word (bit 15 included), a changed
//   one keeps the original's bit 15. Entries the file's palette lacks keep
//   their colour words.
// - A true-colour file is mapped to the original palette: alpha 0 is index
//   0; a pixel that has the colour of the original pixel there keeps its
//   index; any other colour takes the lowest index of that colour other
//   than 0 (0 only when no other has it). A colour the palette lacks
//   refuses the picture, unless `nearest` maps it to the nearest palette
//   colour (least sum of squared differences; ties to the lower index).

#include <cstdint>
#include <vector>

#include "imaging/image_read.hpp"
#include "pack/capture.hpp"
#include "pack/refusal.hpp"

namespace pak2bmp::pack {

struct EditTarget {
  std::vector<std::uint8_t> pixels;  // width x height, top row first
  ColourWords words{};
  std::uint64_t pixels_changed = 0;
  std::uint64_t words_changed = 0;
  std::uint64_t rounded = 0;  // palette entries rounded to 5 bits per channel
  std::uint64_t moved = 0;    // pixels moved to the nearest colour
};

// The colour word of an 8-bit colour, rounded, against the original word.
std::uint16_t stored_word(Rgba colour, std::uint16_t original, bool& rounded);

// The 8-bit colour a colour word shows (8 x c per channel).
Rgba shown_colour(std::uint16_t word);

EditRefusal make_target(DecodedImage image, const PictureValues& original, bool nearest, EditTarget& out);

}  // namespace pak2bmp::pack

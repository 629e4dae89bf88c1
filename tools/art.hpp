#pragma once
// What the sample pictures look like, and the maker's model of how pictures
// are put together from blocks.
//
// Every picture (or sheet, half, quarter) is a gradient of palette indices
// 1-223 in 8 x 8 steps, framed by a 2-pixel border of index 255, with a text
// label (index 254 on 252) in its top left corner. Pieces that are drawn over
// others get "holes": a chequer of index 0 in their lower right part, where
// whatever lies below must show. Each piece has its own palette, so a picture
// written with the wrong palette looks visibly wrong.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"

namespace samples {

inline constexpr std::size_t kPaletteBytes = 512;
inline constexpr std::size_t kBlockHeader = 12;
inline constexpr std::size_t kBlockGap = 8;

// 256 colour words (512 bytes, low byte first), distinct for each seed. Index
// 0 is black; 1-223 are a ramp between two colours of the seed in which one
// component runs the whole 0-31 range; 251-255 are fixed marking colours;
// about half of the words have bit 15 set, which a writer must ignore.
Bytes make_palette(std::uint32_t seed);

// How the art is drawn. flat: the gradient in 8 x 8 steps, which deflate
// takes to almost nothing. grain: a smooth gradient with broad soft bands
// across it, dithered to the palette's ramp (a 4 x 4 ordered dither) and
// with noise of a few steps in every pixel, as art looks after scanning
// and dithering: PNG keeps about a quarter of its bytes. The frame, the
// label and the holes are the same in both. One finish holds for every
// picture the maker draws; flat unless set.
enum class Finish { flat, grain };
void set_finish(Finish finish);

// w x h palette indices, top row first. `variant` (0-3) turns the gradient,
// so that neighbouring pieces, and what shows through holes, differ; the
// grain is drawn from the label, so that no two pieces share it.
Bytes draw_art(int w, int h, std::string_view label, bool holes, int variant = 0);

// Writes `text` (digits, A-Z, 'x', ' ', '-') at (x, y) in a 3 x 5 font
// scaled by `scale`, on a box of index 252; clipped to the picture.
void draw_text(Bytes& pixels, int w, int h, int x, int y, std::string_view text, int scale);

// Where a byte of a picture comes from in the maker's own model: a block
// (every sheet, and the bytes of every entry, is one) and a byte of it. The
// repack hints are worked out from these: a picture pixel whose byte no
// other pixel of the archive shows can be edited alone. 0 is nowhere: the
// cleared canvas.
using Origin = std::uint64_t;

// The origin of byte 0 of a new block; byte k of it is that plus k.
Origin new_block();

// A picture being composed: its pixels and where each came from.
struct Canvas {
  Canvas(int w, int h);
  int width = 0;
  Bytes pixels;
  std::vector<Origin> origins;
  // Places a rectangle of a 256-wide block (pixel (x, y) at byte
  // 12 + 256y + x, rows addressed linearly) at (dx, dy) with rows of
  // `row_len`, leaving what lies below under index 0.
  void place(int row_len, const Bytes& block, Origin block_origin, int dx, int dy, int sx, int sy, int w, int h);
  // Copies `count` bytes of a block whole, index 0 included.
  void copy(const Bytes& block, Origin block_origin, std::size_t from, std::size_t count);
  // The first w x h pixels (and origins), as a picture of that size.
  Canvas cut(int w, int h) const;
};

// An image block: 12 header bytes of junk, the pixels, `extra` further bytes
// (a visible stripe pattern), 8 bytes of junk and the palette.
Bytes image_block(const Bytes& pixels, const Bytes& palette, std::size_t extra, std::uint32_t seed);

// A sheet (a block 256 pixels wide) of `rows` rows with its own palette, as
// it decodes: the art of `label`, holes or not, turned by the seed.
struct Sheet {
  Bytes block;
  Bytes palette;
  Origin origin = 0;  // of byte 0 of the decoded block
};
Sheet make_sheet(int rows, std::string_view label, bool holes, std::uint32_t seed, std::size_t extra = 0);

// The last 512 bytes of a block.
Bytes palette_of(const Bytes& block);

// Places a rectangle of a 256-wide block (pixel (x, y) at byte 12 + 256y + x,
// rows addressed linearly) on a canvas of row length `row_len`, leaving the
// canvas as it was under index 0.
void place(Bytes& canvas, int row_len, const Bytes& block, int dx, int dy, int sx, int sy, int w, int h);

// "OP" and 5 give "OP005.BMP".
std::string picture_name(std::string_view tag, int number);

}  // namespace samples

/*
 * Draws labelled test pictures as palette indices, makes palettes for them, packs both into blocks
 * and composes blocks on canvases. make_sheet() runs the chain from palette to art to block, then
 * takes an origin for the result. Index 0 is see-through when a block is placed, so the gradient
 * keeps to 1-223 and draw_art() writes 0 just for holes. A Canvas keeps, beside each pixel, the
 * origin of the byte it came from. The finish is shared state read by draw_art(), so set_finish()
 * must come before the drawing it is meant for.
 */
#include "art.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace samples {

namespace {

// 3 x 5 glyphs: five rows, each an octal digit whose bits 2, 1, 0 are the
// columns left to right.
struct Glyph {
  char c;
  const char* rows;
};

// Octal 7 lights all three columns and 5 (binary 101) the outer two, so "75557" draws a closed
// ring for '0'.
constexpr std::array<Glyph, 40> kGlyphs{{
    {'0', "75557"}, {'1', "26227"}, {'2', "71747"}, {'3', "71717"}, {'4', "55711"},
    {'5', "74717"}, {'6', "74757"}, {'7', "71111"}, {'8', "75757"}, {'9', "75717"},
    {'A', "25755"}, {'B', "65656"}, {'C', "34443"}, {'D', "65556"}, {'E', "74647"},
    {'F', "74644"}, {'G', "34553"}, {'H', "55755"}, {'I', "72227"}, {'J', "11152"},
    {'K', "55655"}, {'L', "44447"}, {'M', "57755"}, {'N', "65555"}, {'O', "25552"},
    {'P', "65644"}, {'Q', "25563"}, {'R', "65655"}, {'S', "34216"}, {'T', "72222"},
    {'U', "55557"}, {'V', "55552"}, {'W', "55775"}, {'X', "55255"}, {'Y', "55222"},
    {'Z', "71247"}, {'x', "05250"}, {'-', "00700"}, {' ', "00000"}, {'/', "11244"},
}};

// A linear search that throws for a character without a glyph; of the lower-case letters only 'x'
// has one.
const char* glyph_rows(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return g.rows;
  }
  throw std::invalid_argument(std::string("no glyph for '") + c + "'");
}

// These indices lie past the 1-223 ramp, and make_palette() gives them the same colours for every
// seed, so marks look alike under each palette.
constexpr std::uint8_t kFrame = 255;
constexpr std::uint8_t kText = 254;
constexpr std::uint8_t kTextBox = 252;
constexpr std::uint8_t kExtra1 = 253;
constexpr std::uint8_t kExtra2 = 251;

// Red sits in bits 0-4, green in 5-9 and blue in 10-14; each component is cut to 5 bits, so 32
// would come out as 0.
std::uint16_t word(int r, int g, int b, bool top_bit) {
  return static_cast<std::uint16_t>((r & 31) | ((g & 31) << 5) | ((b & 31) << 10) | (top_bit ? 0x8000 : 0));
}

Finish g_finish = Finish::flat;

// A triangle wave of period 2 * half, from 0 up to `half` and back.
int triangle(int t, int half) {
  // The second modulo brings a negative t into range as well. With half = 41, t = 50 gives p = 50
  // and the result 32.
  const int p = ((t % (2 * half)) + 2 * half) % (2 * half);
  return p < half ? p : 2 * half - p;
}

// The grain finish's value at (x, y) of the turned gradient (gx, gy),
// worked out in integers (in 1/16 of an index step) so that a set comes out
// the same on any machine: the gradient from 1 to about 200 with soft bands
// of up to 24 steps across it, dithered between neighbouring steps by a
// 4 x 4 ordered dither, and noise of up to 3/16 of a step that flips pixels
// near a step's edge to the next one; kept to the ramp 1-223.
std::uint8_t grain_value(int x, int y, int gx, int gy, int w, int h, std::uint32_t seed) {
  static constexpr int kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  // Each axis adds up to 100 steps, scaled by 16; multiplying before dividing keeps the fraction
  // that the dither needs.
  int v = 16 + 16 * 100 * gx / w + 16 * 100 * gy / h;
  const int px = static_cast<int>(seed % 97), py = static_cast<int>((seed >> 8) % 89);
  // The product of the waves peaks at 53 * 41 = 2173 and the divisor is 135, so the band adds at
  // most 386 sixteenths, about 24 steps.
  v += 24 * triangle(gx + gy / 2 + px, 53) * triangle(gy + py, 41) / (53 * 41 / 16);
  v += kBayer[(y & 3) * 4 + (x & 3)];
  // The pixel's position is hashed with the label's seed, so the noise does not depend on the
  // order in which pixels are drawn.
  const std::uint32_t r = mix(seed ^ mix(static_cast<std::uint32_t>(y) * 4099u + static_cast<std::uint32_t>(x)));
  v += static_cast<int>(r % 7) - 3;
  v /= 16;
  // The sum can reach about 226, past the ramp, and index 0 would read as a hole, hence the clamp
  // at both ends.
  return static_cast<std::uint8_t>(std::clamp(v, 1, 223));
}

// Each character is mixed into the running hash, so the order of the letters counts as well as
// which ones they are.
std::uint32_t label_seed(std::string_view label) {
  std::uint32_t s = 0x2545F491u;
  for (const char c : label) s = mix(s ^ static_cast<std::uint8_t>(c));
  return s;
}

void set_word(Bytes& pal, int i, std::uint16_t w) {
  pal[2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w & 0xFF);
  pal[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(w >> 8);
}

}  // namespace

Bytes make_palette(std::uint32_t seed) {
  Bytes pal(kPaletteBytes, 0);
  const std::uint32_t h = mix(seed + 0x9E3779B9u);
  std::array<int, 3> from{}, to{};
  const int full = static_cast<int>(h % 3);
  for (int c = 0; c < 3; ++c) {
    from[c] = static_cast<int>((h >> (4 + 5 * c)) & 31);
    to[c] = static_cast<int>((h >> (19 + 4 * c)) & 31);
  }
  // One component is forced to run from end to end, 0 to 31 or 31 to 0, so the ramp has contrast
  // even when the other two barely change.
  from[full] = (h & 0x80000000u) ? 31 : 0;
  to[full] = 31 - from[full];
  set_word(pal, 0, 0x0000);
  for (int i = 1; i <= 223; ++i) {
    std::array<int, 3> c{};
    // i = 1 gives exactly `from` and i = 223 exactly `to`. For a component going from 31 to 0, i =
    // 112 gives 31 - 15 = 16, as the division truncates towards zero.
    for (int k = 0; k < 3; ++k) c[k] = from[k] + (to[k] - from[k]) * (i - 1) / 222;
    set_word(pal, i, word(c[0], c[1], c[2], (i & 1) != 0));
  }
  for (int i = 224; i <= 250; ++i) set_word(pal, i, static_cast<std::uint16_t>(mix(seed * 256u + static_cast<std::uint32_t>(i))));
  set_word(pal, 251, word(0, 0, 31, false));
  set_word(pal, 252, word(2, 2, 2, true));
  set_word(pal, 253, word(31, 0, 0, true));
  set_word(pal, 254, word(31, 31, 0, false));
  set_word(pal, 255, word(31, 31, 31, true));
  return pal;
}

void draw_text(Bytes& pixels, int w, int h, int x, int y, std::string_view text, int scale) {
  auto dot = [&](int px, int py, std::uint8_t v) {
    if (px >= 0 && py >= 0 && px < w && py < h) pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(w) + static_cast<std::size_t>(px)] = v;
  };
  // Each glyph takes 3 columns and a gap, with one more column on the left; the 7 rows are 5 of
  // glyph and a margin above and below. "AB" at scale 2 gets a box of 18 x 14.
  const int box_w = (4 * static_cast<int>(text.size()) + 1) * scale;
  const int box_h = 7 * scale;
  for (int j = 0; j < box_h; ++j) {
    for (int i = 0; i < box_w; ++i) dot(x + i, y + j, kTextBox);
  }
  for (std::size_t n = 0; n < text.size(); ++n) {
    const char* rows = glyph_rows(text[n]);
    for (int r = 0; r < 5; ++r) {
      const int bits = rows[r] - '0';
      for (int c = 0; c < 3; ++c) {
        // 4 >> c tests bit 2 first, which is the leftmost column.
        if (!(bits & (4 >> c))) continue;
        for (int sy = 0; sy < scale; ++sy) {
          for (int sx = 0; sx < scale; ++sx) {
            dot(x + (1 + 4 * static_cast<int>(n) + c) * scale + sx, y + (1 + r) * scale + sy, kText);
          }
        }
      }
    }
  }
}

void set_finish(Finish finish) { g_finish = finish; }

Bytes draw_art(int w, int h, std::string_view label, bool holes, int variant) {
  Bytes px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const bool grain = g_finish == Finish::grain;
  const std::uint32_t seed = grain ? label_seed(label) : 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int gx = (variant & 1) ? w - 1 - x : x;
      const int gy = (variant & 2) ? h - 1 - y : y;
      // The flat value stays within the ramp without a clamp: each axis adds less than 111 to the
      // starting 1.
      int v = grain ? grain_value(x, y, gx, gy, w, h, seed) : 1 + (gx / 8 * 8) * 111 / w + (gy / 8 * 8) * 111 / h;
      // The order matters: holes replace the gradient, the frame then replaces holes at the edge,
      // and the label is drawn over both after the loop.
      if (holes && x >= w / 2 && y >= h / 3 && ((x / 16 + y / 16) % 2) == 0) v = 0;
      if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2) v = kFrame;
      px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
    }
  }
  const int scale = (w >= 120 && h >= 40) ? 2 : 1;
  draw_text(px, w, h, 3, 3, label, scale);
  return px;
}

Bytes image_block(const Bytes& pixels, const Bytes& palette, std::size_t extra, std::uint32_t seed) {
  Bytes b = junk(kBlockHeader, seed);
  append(b, pixels);
  // Stripes of four bytes, beginning with index 251 and alternating with 253. The palette must be
  // appended last, since palette_of() takes it from the end of the block.
  for (std::size_t i = 0; i < extra; ++i) b.push_back((i / 4) % 2 ? kExtra1 : kExtra2);
  append(b, junk(kBlockGap, seed + 1));
  append(b, palette);
  return b;
}

Bytes palette_of(const Bytes& block) {
  if (block.size() < kPaletteBytes) throw std::logic_error("block shorter than a palette");
  return Bytes(block.end() - static_cast<std::ptrdiff_t>(kPaletteBytes), block.end());
}

Origin new_block() {
  static std::uint32_t next = 0;
  // The block's number fills the high 32 bits and the low half starts at 1, so no origin equals 0,
  // and blocks under 4 GiB never share one. Byte 12 of the first block is 0x10000000D.
  return Origin{++next} << 32 | 1;
}

// `origins` takes its size from `pixels`, which works because `pixels` is declared before it in
// the struct.
Canvas::Canvas(int w, int h)
    : width(w),
      pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0),
      origins(pixels.size(), 0) {}

void Canvas::place(int row_len, const Bytes& block, Origin block_origin, int dx, int dy, int sx, int sy, int w, int h) {
  for (int j = 0; j < h; ++j) {
    for (int k = 0; k < w; ++k) {
      // Pixel (3, 2) of the block is byte 12 + 512 + 3 = 527. at() throws only past the end of the
      // buffer; a column beyond the row's end runs on into the next row.
      const std::size_t src = kBlockHeader + static_cast<std::size_t>(sy + j) * 256 + static_cast<std::size_t>(sx + k);
      const std::size_t dst = static_cast<std::size_t>(dy + j) * static_cast<std::size_t>(row_len) + static_cast<std::size_t>(dx + k);
      const std::uint8_t v = block.at(src);
      if (v == 0) continue;
      pixels.at(dst) = v;
      // A block_origin of 0 marks the pixel as coming from nowhere, instead of giving it `src` as
      // a false origin.
      origins.at(dst) = block_origin == 0 ? 0 : block_origin + src;
    }
  }
}

// Fills the canvas from its first pixel on. Unlike place(), it does not treat a block_origin of 0
// specially, so it needs a real one.
void Canvas::copy(const Bytes& block, Origin block_origin, std::size_t from, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    pixels.at(i) = block.at(from + i);
    origins.at(i) = block_origin + from + i;
  }
}

// Takes a linear run from the start, so rows line up only if `w` is the row length the canvas was
// filled with. w x h must not exceed the pixels held, as these copies are unchecked.
Canvas Canvas::cut(int w, int h) const {
  Canvas c(w, h);
  std::copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(c.pixels.size()), c.pixels.begin());
  std::copy(origins.begin(), origins.begin() + static_cast<std::ptrdiff_t>(c.origins.size()), c.origins.begin());
  return c;
}

// The same placing as Canvas::place() for a bare buffer, without origins; a change to the
// addressing belongs in both.
void place(Bytes& canvas, int row_len, const Bytes& block, int dx, int dy, int sx, int sy, int w, int h) {
  for (int j = 0; j < h; ++j) {
    for (int k = 0; k < w; ++k) {
      const std::size_t src = kBlockHeader + static_cast<std::size_t>(sy + j) * 256 + static_cast<std::size_t>(sx + k);
      const std::size_t dst = static_cast<std::size_t>(dy + j) * static_cast<std::size_t>(row_len) + static_cast<std::size_t>(dx + k);
      const std::uint8_t v = block.at(src);
      if (v != 0) canvas.at(dst) = v;
    }
  }
}

// Writes the low 12 bits as three upper-case hex digits: 26 gives "01A", and 4101 gives "005", the
// same as 5.
std::string picture_name(std::string_view tag, int number) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s(tag);
  s += kHex[(number >> 8) & 15];
  s += kHex[(number >> 4) & 15];
  s += kHex[number & 15];
  s += ".BMP";
  return s;
}

Sheet make_sheet(int rows, std::string_view label, bool holes, std::uint32_t seed, std::size_t extra) {
  Sheet s;
  s.palette = make_palette(seed);
  // The low two bits of the seed choose which way the gradient is turned, so four consecutive
  // seeds give all four variants.
  s.block = image_block(draw_art(256, rows, label, holes, static_cast<int>(seed % 4)), s.palette, extra, seed);
  s.origin = new_block();
  return s;
}

}  // namespace samples

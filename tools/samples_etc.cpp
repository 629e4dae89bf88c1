// ETC.PAK: 93 entries, of which 36 are converted under five layouts: a sheet
// set (entry 2), sheet lists (47, 55-58), packed pictures (48-54), pair lists
// (59-73) and quarter sets (85-92). The other 57 are never read, so they hold
// junk.

#include <string>

#include "art.hpp"
#include "directory.hpp"
#include "flagrun_encode.hpp"
#include "samples.hpp"

namespace samples {

namespace {


std::uint8_t junk3(std::uint32_t seed) { return static_cast<std::uint8_t>(0x80u | (mix(seed) & 0x7F)); }

Bytes packed(const Sheet& s, std::uint32_t seed) { return flagrun_encode(s.block, junk3(seed)); }

Canvas fresh_canvas() { return Canvas(512, 512); }

// Where a sheet's colour words come from: its last 512 bytes.
Origin palette_origin(const Sheet& s) { return s.origin + s.block.size() - kPaletteBytes; }

std::string etc_label(int j, std::string_view what) { return "ETC " + std::to_string(j) + " " + std::string(what); }

// Entry 2: slot 0 unused, slots 1-6 packed sheets at fixed positions. Byte 0
// is not a length here.
Bytes sheet_set(ArchiveModel& m, Set set) {
  const int j = 2;
  DirEntry e(8, set != Set::b ? 0 : 0x40, 200);
  // Picture 1 takes the first 256 rows of a taller sheet, picture 2 the
  // first 240 rows of a 256-row one.
  const Sheet s1 = make_sheet(set != Set::b ? 264 : 256, etc_label(j, "P1 256x256"), true, 201);
  const Sheet s2 = make_sheet(256, etc_label(j, "P2 256x240"), true, 202);
  e.add_block(1, packed(s1, 1));
  e.add_block(2, packed(s2, 2));
  {
    Canvas c = fresh_canvas();
    c.place(256, s1.block, s1.origin, 0, 0, 0, 0, 256, 256);
    m.expect(256, 256, s1.palette, c, palette_origin(s1));
  }
  {
    Canvas c = fresh_canvas();
    c.place(256, s2.block, s2.origin, 0, 0, 0, 0, 256, 240);
    m.expect(256, 240, s2.palette, c, palette_origin(s2));
  }
  for (int pic = 3; pic <= 4; ++pic) {
    const int first = pic == 3 ? 3 : 5;
    const std::string p = "P" + std::to_string(pic) + " ";
    const Sheet l = make_sheet(240, etc_label(j, p + "L"), false, static_cast<std::uint32_t>(200 + first));
    const Sheet r = make_sheet(pic == 4 ? 250 : 240, etc_label(j, p + "R"), true, static_cast<std::uint32_t>(201 + first));
    e.add_block(first, packed(l, static_cast<std::uint32_t>(first)));
    e.add_block(first + 1, packed(r, static_cast<std::uint32_t>(first + 1)));
    Canvas c = fresh_canvas();
    c.place(512, l.block, l.origin, 0, 0, 0, 0, 256, 240);
    c.place(512, r.block, r.origin, 256, 0, 0, 0, 256, 240);
    m.expect(512, 240, l.palette, c, palette_origin(l));
  }
  return e.bytes();
}

// A sheet list's sheet of `rows` full rows and `extra` bytes more: its height
// comes out as (decoded length - 530) / 256.
struct ListSheet {
  int rows;
  std::size_t extra;
};

Bytes sheet_list(ArchiveModel& m, int j, int length, const std::vector<ListSheet>& sheets) {
  const int slots = (length + 3) / 4 + 1;
  DirEntry e(slots > 2 ? slots : 2, length, static_cast<std::uint32_t>(300 + j));
  int n = 1;
  for (int k = 4; k < length; k += 4, ++n) {
    const ListSheet& ls = sheets.at(static_cast<std::size_t>(n - 1));
    const std::string label = etc_label(j, "S" + std::to_string(n));
    const auto seed = static_cast<std::uint32_t>(300 + 8 * j + n);
    const Sheet s = make_sheet(ls.rows, label, true, seed, ls.extra);
    e.add_block(n, packed(s, seed));
    const int h = static_cast<int>((s.block.size() - 530) / 256);
    Canvas c(256, h);
    c.place(256, s.block, s.origin, 0, 0, 0, 0, 256, h);
    m.expect(256, h, s.palette, c, palette_origin(s));
  }
  e.add_junk(8);
  return e.bytes();
}

// Entry 55 of the sharing set: slots 1 and 2 name one packed sheet, so that
// its two pictures are one.
Bytes shared_sheet_list(ArchiveModel& m) {
  const int j = 55;
  DirEntry e(4, 12, 355);
  const Sheet s = make_sheet(50, etc_label(j, "S1 S2"), true, 3550);
  const std::uint32_t at = e.add_block(1, packed(s, 3550));
  e.set_offset(2, at);
  for (const int x : {50, 60}) {
    Canvas c = fresh_canvas();
    c.place(256, s.block, s.origin, 0, 0, 0, 0, 256, 50);
    m.expect(256, 50, s.palette, c, palette_origin(s));
    m.hint(x, 20 + x / 3, -1, true);
  }
  e.add_junk(8);
  return e.bytes();
}

// Entries 48-54: bytes 0-3 junk, then one packed 320 x 240 image block.
Bytes packed_picture(ArchiveModel& m, int j) {
  const auto seed = static_cast<std::uint32_t>(480 + j);
  Bytes pal = make_palette(seed);
  Bytes px = draw_art(320, 240, etc_label(j, "320x240"), j % 2 == 0);
  Bytes e = junk(4, seed);
  const Bytes block = image_block(px, pal, 0, seed);
  append(e, flagrun_encode(block, junk3(seed)));
  Canvas c(320, 240);
  const Origin origin = new_block();
  c.copy(block, origin, kBlockHeader, 320 * 240);
  m.expect(320, 240, pal, c, origin + block.size() - kPaletteBytes);
  return e;
}

// Entries 59-73: pairs of 8-byte slots naming two unpacked sheets. The left
// half's palette sits 61,460 bytes after its block offset (so left halves are
// exactly 240 rows here); right halves may be taller, and their palettes are
// never used.
Bytes pair_list(ArchiveModel& m, int j, int length) {
  // A length that is not a multiple of 8 still visits a last pair whose right
  // half lies in the four bytes after the length: the directory is always
  // laid out in whole pairs.
  const int pairs = (length + 7) / 8;
  const int slots = 2 * pairs + 2;
  DirEntry e(slots, length, static_cast<std::uint32_t>(590 + j));
  const Origin origin = new_block();  // the halves are bytes of the entry
  for (int n = 0; n < pairs; ++n) {
    const std::string p = "Q" + std::to_string(n + 1) + " ";
    const auto seed = static_cast<std::uint32_t>(600 + 4 * j + 2 * n);
    const Sheet l = make_sheet(240, etc_label(j, p + "L"), false, seed);
    const Sheet r = make_sheet(n % 2 ? 256 : 240, etc_label(j, p + "R"), true, seed + 1);
    const std::uint32_t at_l = e.add_block(2 * n, l.block);
    const std::uint32_t at_r = e.add_block(2 * n + 1, r.block);
    Canvas c = fresh_canvas();
    c.place(512, l.block, origin + at_l, 0, 0, 0, 0, 256, 240);
    c.place(512, r.block, origin + at_r, 256, 0, 0, 0, 256, 240);
    m.expect(512, 240, l.palette, c, origin + at_l + l.block.size() - kPaletteBytes);
  }
  e.add_junk(12);
  return e.bytes();
}

// Entry 61 of the sharing set: the first pair names one half twice, the
// second pair a half of its own and that same half again.
Bytes shared_pair_list(ArchiveModel& m) {
  const int j = 61;
  DirEntry e(6, 16, 661);
  const Origin origin = new_block();
  const Sheet a = make_sheet(240, etc_label(j, "A"), false, 6610);
  const Sheet b = make_sheet(240, etc_label(j, "B"), false, 6611);
  const std::uint32_t at_a = e.add_block(0, a.block);
  e.set_offset(1, at_a);
  const std::uint32_t at_b = e.add_block(2, b.block);
  e.set_offset(3, at_a);
  for (const auto& [left, at_left] : {std::pair{&a, at_a}, std::pair{&b, at_b}}) {
    Canvas c = fresh_canvas();
    c.place(512, left->block, origin + at_left, 0, 0, 0, 0, 256, 240);
    c.place(512, a.block, origin + at_a, 256, 0, 0, 0, 256, 240);
    m.expect(512, 240, left->palette, c, origin + at_left + left->block.size() - kPaletteBytes);
  }
  // The first picture: a pixel of its left half, which its right half shows
  // too; the second: a pixel of its right half, the first picture's block.
  m.pictures[m.pictures.size() - 2].hint = Hint{true, 40, 60, -1, true, {}};
  m.hint(256 + 80, 100, -1, true);
  e.add_junk(12);
  return e.bytes();
}

// Entries 85-92: four packed sheets at slots 0-3. Either one 512 x 480
// picture with the bottom-left quarter's palette, or two 512 x 240 pictures
// of which the second is drawn over the first without clearing.
Bytes quarter_set(ArchiveModel& m, int j, Set set) {
  const bool tall = j == 86 || j == 87 || j == 88 || j == 91;
  const auto seed = static_cast<std::uint32_t>(850 + 8 * j);
  static const char* kTall[] = {"TL", "TR", "BL", "BR"};
  static const char* kTwo[] = {"A L", "A R", "B L", "B R"};
  Sheet s[4];
  for (int n = 0; n < 4; ++n) {
    // Quarters of the second row have holes: in a tall picture they show
    // index 0, in the second picture of a pair they show the first picture.
    const int rows = (n == 3 && j % 2 == 0) ? 256 : 240;
    s[n] = make_sheet(rows, etc_label(j, tall ? kTall[n] : kTwo[n]), n >= 2, seed + static_cast<std::uint32_t>(n));
  }
  DirEntry e(5, 16 + (j % 3) * 4, seed);
  for (int n = 0; n < 4; ++n) e.add_block(n, packed(s[n], seed + static_cast<std::uint32_t>(n)));
  Canvas c = fresh_canvas();
  const int w = 512;
  c.place(w, s[0].block, s[0].origin, 0, 0, 0, 0, 256, 240);
  c.place(w, s[1].block, s[1].origin, 256, 0, 0, 0, 256, 240);
  const Canvas first = c;
  int second_row = 240;
  if (!tall) {
    m.expect(512, 240, s[0].palette, c, palette_origin(s[0]));
    second_row = 0;
  }
  c.place(w, s[2].block, s[2].origin, 0, second_row, 0, 0, 256, 240);
  c.place(w, s[3].block, s[3].origin, 256, second_row, 0, 0, 256, 240);
  m.expect(512, tall ? 480 : 240, s[2].palette, c, palette_origin(s[2]));
  if (set == Set::sharing && !tall && (j == 85 || j == 89)) {
    // Pixels where the second picture shows the first one through a hole of
    // its own sheets, first picture non-zero there.
    std::vector<std::size_t> through;
    for (std::size_t i = 0; i < 512 * 240; ++i) {
      if (first.pixels[i] != 0 && c.origins[i] == first.origins[i]) through.push_back(i);
    }
    const auto xy = [](std::size_t i) { return std::pair{static_cast<int>(i % 512), static_cast<int>(i / 512)}; };
    const auto [x1, y1] = xy(through.at(0));
    const auto [x2, y2] = xy(through.at(through.size() / 2));
    if (j == 85) {
      // The first picture's pixel changes under a hole: the second keeps
      // its pixel from a sheet pixel of its own. The second picture's hole
      // gets a colour of its own.
      m.pictures[m.pictures.size() - 2].hint = Hint{true, x1, y1, -1, true, {}};
      m.hint(x2, y2, -1, true);
    } else {
      // Index 0 in a hole would show the first picture's pixel.
      m.hint(x2, y2, 0, false, picture_name("ETC", static_cast<int>(m.pictures.size()) - 2));
    }
  }
  return e.bytes();
}

Bytes passed_over(int j) {
  // Junk that would not convert: offsets beyond the entry, lengths of 255.
  Bytes e = junk(static_cast<std::size_t>(j % 7) * 9, static_cast<std::uint32_t>(900 + j));
  if (!e.empty()) e[0] = 0xFF;
  return e;
}

}  // namespace

ArchiveModel make_etc(Set set) {
  ArchiveModel m;
  m.tag = "ETC";
  const bool a = set != Set::b;
  for (int j = 0; j < 93; ++j) {
    if (j == 2) {
      m.entries.push_back(sheet_set(m, set));
    } else if (j == 47) {
      // Exact height, and 254 extra bytes giving one row more.
      m.entries.push_back(sheet_list(m, j, 12, {{100, 0}, {50, 254}}));
    } else if (j >= 48 && j <= 54) {
      m.entries.push_back(packed_picture(m, j));
    } else if (j == 55 && set == Set::sharing) {
      m.entries.push_back(shared_sheet_list(m));
    } else if (j == 55) {
      m.entries.push_back(sheet_list(m, j, a ? 0 : 8, {{20, 255}}));
    } else if (j == 56) {
      m.entries.push_back(sheet_list(m, j, 4, {}));
    } else if (j == 57) {
      // A length that is not a multiple of 4; 786 decoded bytes give 1 row,
      // 255 extra bytes one row more.
      m.entries.push_back(sheet_list(m, j, 9, {{0, 254}, {20, 255}}));
    } else if (j == 58) {
      // A sheet of more than 256 rows becomes a picture of all its rows.
      m.entries.push_back(sheet_list(m, j, a ? 8 : 16, {{300, 0}, {8, 0}, {1, 0}}));
    } else if (j == 61 && set == Set::sharing) {
      m.entries.push_back(shared_pair_list(m));
    } else if (j >= 59 && j <= 73) {
      int length = 0;
      switch (j) {
        case 60: length = 8; break;
        case 61: length = 16; break;
        case 62: length = 12; break;
        case 63: length = a ? 1 : 9; break;
        case 70: length = a ? 8 : 0; break;
        // Empty lists, but for the noisy set's two pairs each.
        default: length = set == Set::noisy ? 16 : 0; break;
      }
      m.entries.push_back(pair_list(m, j, length));
    } else if (j >= 85 && j <= 92) {
      m.entries.push_back(quarter_set(m, j, set));
    } else {
      m.entries.push_back(passed_over(j));
    }
  }
  if (set == Set::b) {
    // Passed-over entries are never read: entry 10 reaches far past the end
    // of the archive and entry 11 ends before it begins.
    m.offset_overrides.push_back({11, 0xFFFFFF00u});
  }
  return m;
}

}  // namespace samples

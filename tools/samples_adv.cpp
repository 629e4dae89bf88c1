// ADV.PAK: 812 entries, one picture each, numbered by entry. Byte 8 decides:
// 2 is a composite entry (one packed sheet and up to 255 sprite records),
// anything else a two-half entry, whose left half's packed sheet starts at
// byte 8 itself, so that byte is the low byte of that sheet's decoded length.

#include <stdexcept>
#include <string>

#include "art.hpp"
#include "flagrun_encode.hpp"
#include "samples.hpp"

namespace samples {

namespace {

constexpr std::size_t kRecordsAt = 14;
constexpr std::size_t kRecordStep = 16;

struct Record {
  int dx, dy, w, h, sx, sy;
};


std::uint8_t junk3(std::uint32_t seed) { return static_cast<std::uint8_t>(0x80u | (mix(seed) & 0x7F)); }

// The converter's sheet buffer: never cleared, each sheet decoded over its
// first bytes, so that a rectangle reaching behind its sheet reads what an
// earlier sheet left there.
struct SheetBuffer {
  Bytes bytes = Bytes(307200, 0);
  std::vector<Origin> origins = std::vector<Origin>(307200, 0);
  void decode(const Sheet& s) {
    std::copy(s.block.begin(), s.block.end(), bytes.begin());
    for (std::size_t i = 0; i < s.block.size(); ++i) origins[i] = s.origin + i;
  }
  // Places a rectangle as the compositor does, from the buffer.
  void place(Canvas& c, int row_len, int dx, int dy, int sx, int sy, int w, int h) const {
    for (int j = 0; j < h; ++j) {
      for (int k = 0; k < w; ++k) {
        const std::size_t src = 12 + static_cast<std::size_t>(sy + j) * 256 + static_cast<std::size_t>(sx + k);
        const std::size_t dst = static_cast<std::size_t>(dy + j) * static_cast<std::size_t>(row_len) + static_cast<std::size_t>(dx + k);
        if (bytes.at(src) == 0) continue;
        c.pixels.at(dst) = bytes[src];
        c.origins.at(dst) = origins[src];
      }
    }
  }
};

SheetBuffer& sheet_buffer() {
  static SheetBuffer buffer;
  return buffer;
}

Origin palette_origin(const Sheet& s) { return s.origin + s.block.size() - kPaletteBytes; }

std::string adv_label(int i, std::string_view what) { return "ADV " + std::to_string(i) + " " + std::string(what); }

// The picture size: each side the largest destination + size over the
// records (at least 1), rounded up to a multiple of 8 by (v + 7) & 0x3F8.
void composite_size(const std::vector<Record>& recs, int& w, int& h) {
  w = 1;
  h = 1;
  for (const Record& r : recs) {
    if (r.dx + r.w > w) w = r.dx + r.w;
    if (r.dy + r.h > h) h = r.dy + r.h;
  }
  w = (w + 7) & 0x3F8;
  h = (h + 7) & 0x3F8;
}

// A composite entry; returns the palette of its picture.
Bytes composite(ArchiveModel& m, std::vector<Bytes>& entries, int i, const Sheet& s, const std::vector<Record>& recs) {
  if (recs.size() > 255) throw std::logic_error("at most 255 records");
  const auto seed = static_cast<std::uint32_t>(5000 + i);
  Bytes e = junk(kRecordsAt + kRecordStep * recs.size(), seed);
  put_u8(e, 8, 2);
  put_u8(e, 10, static_cast<std::uint32_t>(recs.size()));
  for (std::size_t j = 0; j < recs.size(); ++j) {
    const Record& r = recs[j];
    const std::size_t at = kRecordsAt + kRecordStep * j;
    for (int v : {r.dx, r.dy, r.w, r.h, r.sx, r.sy}) {
      if (v < 0 || v > 255) throw std::logic_error("record field beyond a byte");
    }
    put_u8(e, at + 0, static_cast<std::uint32_t>(r.dx));
    put_u8(e, at + 1, static_cast<std::uint32_t>(r.dy));
    put_u8(e, at + 2, static_cast<std::uint32_t>(r.w));
    put_u8(e, at + 3, static_cast<std::uint32_t>(r.h));
    put_u8(e, at + 4, static_cast<std::uint32_t>(r.sx));
    put_u8(e, at + 5, static_cast<std::uint32_t>(r.sy));
  }
  append(e, junk(static_cast<std::size_t>(i % 5), seed + 1));
  put_u24(e, 4, static_cast<std::uint32_t>(e.size()));
  append(e, flagrun_encode(s.block, junk3(seed)));
  entries.push_back(std::move(e));

  int w = 0, h = 0;
  composite_size(recs, w, h);
  Canvas c(w, h);
  SheetBuffer& buffer = sheet_buffer();
  buffer.decode(s);
  for (const Record& r : recs) buffer.place(c, w, r.dx, r.dy, r.sx, r.sy, r.w, r.h);
  m.expect(w, h, s.palette, c, palette_origin(s));
  Bytes& covered = m.pictures.back().covered;
  covered.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (const Record& r : recs) {
    for (int y = r.dy; y < r.dy + r.h && y < h; ++y) {
      for (int x = r.dx; x < r.dx + r.w && x < w; ++x) covered[static_cast<std::size_t>(y * w + x)] = 1;
    }
  }
  return s.palette;
}

// A two-half entry. `extra` bytes after the left sheet's 240 + `more_rows`
// rows set the low byte of its decoded length, which is the kind byte.
// `palette` is what the picture is written with when the entry does not
// take its own (entry 793), from `carried_origin`. With `right_is_left` the
// right sheet's offset names the left sheet.
void two_half(ArchiveModel& m, std::vector<Bytes>& entries, int i, int kind, int more_rows, int right_rows,
              const Bytes* carried_palette, Origin carried_origin = 0, bool right_is_left = false) {
  const auto seed = static_cast<std::uint32_t>(7000 + 2 * i);
  const std::size_t base = 532 + 256 * static_cast<std::size_t>(240 + more_rows);
  const std::size_t extra = static_cast<std::size_t>((kind - static_cast<int>(base & 0xFF) + 256) & 0xFF);
  const Sheet l = make_sheet(240 + more_rows, adv_label(i, "L K" + std::to_string(kind)), false, seed, extra);
  const Sheet r = make_sheet(right_rows, adv_label(i, "R"), true, seed + 1);
  Bytes e = junk(8, seed);
  append(e, flagrun_encode(l.block, junk3(seed)));
  if (e[8] != kind) throw std::logic_error("kind byte did not come out");
  append(e, junk(static_cast<std::size_t>(i % 3), seed + 2));
  if (right_is_left) {
    put_u24(e, 4, 8);
  } else {
    put_u24(e, 4, static_cast<std::uint32_t>(e.size()));
    append(e, flagrun_encode(r.block, junk3(seed + 1)));
  }
  entries.push_back(std::move(e));

  Canvas c(512, 240);
  SheetBuffer& buffer = sheet_buffer();
  buffer.decode(l);
  buffer.place(c, 512, 0, 0, 0, 0, 256, 240);
  buffer.decode(right_is_left ? l : r);
  buffer.place(c, 512, 256, 0, 0, 0, 256, 240);
  m.expect(512, 240, carried_palette ? *carried_palette : l.palette, c, carried_palette ? carried_origin : palette_origin(l));
}

// Most entries: a small sheet of labelled cells and a few records.
Bytes small_composite(ArchiveModel& m, std::vector<Bytes>& entries, int i) {
  const Sheet s = make_sheet(24, adv_label(i, "SHEET"), (i % 3) == 0, static_cast<std::uint32_t>(6000 + i));
  std::vector<Record> recs;
  const int n = 1 + i % 4;
  for (int j = 0; j < n; ++j) {
    recs.push_back({(i % 7) + 20 * j, (i % 5) + 6 * j, 24 + 8 * (j % 3) + (i % 4), 12 + (i % 6) + j, 16 * j + (i % 9), (j * 3) % 6});
  }
  return composite(m, entries, i, s, recs);
}

// The large sets' entries: one rectangle of a 256-row sheet, a scene of
// about 200 x 200 (a little smaller in the noisy set, which has more
// pictures elsewhere).
Bytes scene_composite(ArchiveModel& m, std::vector<Bytes>& entries, int i, Set set) {
  const Sheet s = make_sheet(256, adv_label(i, "SCENE"), (i % 3) == 0, static_cast<std::uint32_t>(6000 + i));
  const int less = set == Set::noisy ? 8 : 0;
  return composite(m, entries, i, s, {{0, 0, 192 - less + i % 64, 176 - less + i % 80, i % 16, i % 8}});
}

}  // namespace

ArchiveModel make_adv(Set set) {
  ArchiveModel m;
  m.tag = "ADV";
  const bool a = set != Set::b;
  const bool sharing = set == Set::sharing;
  Bytes last_palette;
  for (int i = 0; i < 812; ++i) {
    auto& E = m.entries;
    switch (i) {
      case 0:  // no records: an 8 x 8 picture of index 0
        last_palette = composite(m, E, i, make_sheet(8, adv_label(i, "EMPTY"), false, 6000), {});
        break;
      case 1:  // one record: 3 + 10 and 5 + 20 give 16 x 32
        last_palette = composite(m, E, i, make_sheet(32, adv_label(i, "ONE"), false, 6001), {{3, 5, 10, 20, 1, 1}});
        break;
      case 2: {  // 255 overlapping records from a sheet with holes
        std::vector<Record> recs;
        for (int j = 0; j < 255; ++j) recs.push_back({(j * 37) % 200, (j * 23) % 150, 24 + j % 17, 16 + j % 9, (j * 13) % 200, (j * 7) % 40});
        last_palette = composite(m, E, i, make_sheet(64, adv_label(i, "MANY"), true, 6002), recs);
        break;
      }
      case 3:  // records of width 0 and height 0 still size the picture
        last_palette = composite(m, E, i, make_sheet(32, adv_label(i, "ZERO"), false, 6003),
                                 {{2, 2, 20, 10, 0, 0}, {100, 0, 0, 50, 4, 4}, {0, 70, 30, 0, 4, 4}});
        break;
      case 4:  // x 255 + width 255 = 510 rounds to 512
        last_palette = composite(m, E, i, make_sheet(40, adv_label(i, "WIDE"), false, 6004),
                                 {{255, 0, 255, 20, 0, 0}, {0, 3, 60, 30, 0, 8}});
        break;
      case 5:  // sums of 64 and 240 give 64 x 240, not 72 x 248
        last_palette = composite(m, E, i, make_sheet(240, adv_label(i, "64x240"), false, 6005),
                                 {{0, 0, 64, 240, 0, 0}, {10, 100, 20, 20, 100, 50}});
        break;
      case 6:  // overlaps: the later record's index 0 lets the earlier show
        last_palette = composite(m, E, i, make_sheet(96, adv_label(i, "OVER"), true, 6006),
                                 {{0, 0, 200, 90, 0, 0}, {40, 20, 200, 70, 50, 20}, {100, 10, 80, 80, 128, 10}});
        break;
      case 7:  // a source rectangle running past column 255 reads on into the next row
        last_palette = composite(m, E, i, make_sheet(48, adv_label(i, "WRAP"), false, 6007),
                                 {{0, 0, 120, 20, 200, 4}});
        break;
      case 8:  // 255 x 255 rounds to 256 x 256
        last_palette = composite(m, E, i, make_sheet(256, adv_label(i, "BIG"), true, 6008), {{0, 0, 255, 255, 0, 0}});
        break;
      case 15:  // 512 x 512, the largest composite: four 255 x 255 records
      case 16: {  // the same with holes: the whole 512 x 512 area must be cleared first
        const std::vector<Record> quads = {{0, 0, 255, 255, 0, 0}, {255, 0, 255, 255, 0, 0},
                                           {0, 255, 255, 255, 0, 0}, {255, 255, 255, 255, 0, 0}};
        last_palette = composite(m, E, i, make_sheet(256, adv_label(i, "512x512"), i == 16, static_cast<std::uint32_t>(6000 + i)), quads);
        break;
      }
      case 10: two_half(m, E, i, 20, 0, 240, nullptr); break;
      case 11: two_half(m, E, i, 0, 0, 240, nullptr); break;
      case 12: two_half(m, E, i, 1, 5, 240, nullptr); break;
      case 13: two_half(m, E, i, 3, 0, 256, nullptr); break;
      case 14: two_half(m, E, i, 255, 16, 240, nullptr); break;
      case 400: two_half(m, E, i, 20, 16, 300, nullptr); break;
      case 20:
      case 21:
      case 22:
        if (!sharing) {
          last_palette = small_composite(m, E, i);
        } else if (i == 20) {
          // A right sheet of 300 rows, of which the picture shows 240; the
          // next entry reads it behind its own sheet's end, and is rebuilt
          // with a sheet of its own when this one changes there.
          two_half(m, E, i, 20, 0, 300, nullptr);
          m.hint(256 + 10, 105, -1, true);
        } else if (i == 21) {
          // An 8-row sheet and three rectangles: one of its own rows, one of
          // rows 100-110 and one of rows 250-260 of what entry 20 left in the
          // sheet buffer, which entry 20 shows and does not show.
          last_palette = composite(m, E, i, make_sheet(8, adv_label(i, "BEHIND"), false, 6021),
                                   {{0, 0, 64, 6, 0, 0}, {0, 10, 64, 11, 0, 100}, {0, 30, 64, 11, 0, 250}});
          m.hint(10, 35, -1, true);
        } else {
          // The right sheet's offset names the left sheet.
          two_half(m, E, i, 20, 0, 240, nullptr, 0, true);
          m.hint(30, 50, -1, true);
        }
        break;
      case 792:
        if (a) {
          last_palette = composite(m, E, i, make_sheet(32, adv_label(i, "BEFORE 793"), false, 6792),
                                   {{0, 0, 100, 30, 0, 0}});
        } else {
          two_half(m, E, i, 20, 0, 240, nullptr);
        }
        break;
      case 793:
        if (a) {
          // Written with entry 792's palette, not its own.
          two_half(m, E, i, 20, 0, 240, &last_palette, m.pictures.back().palette_origin);
        } else {
          composite(m, E, i, make_sheet(32, adv_label(i, "OWN"), false, 6793), {{8, 8, 100, 20, 0, 0}});
        }
        break;
      case 811: two_half(m, E, i, 20, 0, 240, nullptr); break;
      default:
        last_palette = scene_sized(set) ? scene_composite(m, E, i, set) : small_composite(m, E, i);
        break;
    }
  }
  return m;
}

}  // namespace samples

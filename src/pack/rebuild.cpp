#include "pack/rebuild.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "convert/adv.hpp"
#include "convert/walk.hpp"
#include "convert/workspace.hpp"
#include "imaging/blit.hpp"
#include "imaging/flagrun_encode.hpp"

namespace pak2bmp::pack {

namespace {

// A record's fields are bytes: it starts at most at 255 and is at most 255
// long, so it reaches column (or row) 509 at most; there are at most 255.
constexpr std::int32_t kByte = std::numeric_limits<std::uint8_t>::max();
constexpr std::int32_t kReach = 2 * kByte;
constexpr std::size_t kMaxRecords = kByte;
// The sheet's rows: a record's source starts at most at row 255 and ends by
// row 510; the sheet is 256 wide, and a source stays within its row.
constexpr std::int32_t kSheetRows = kReach;
constexpr std::int32_t kSheetColumns = static_cast<std::int32_t>(kSheetRow);

// The grids tried, coarsest first. 255 and 85 divide the 255 columns a
// record may start in, so that the quarters of a 512-wide picture drawn
// from one sheet rectangle, as such pictures are made, fall on cells alike.
constexpr std::array<std::int32_t, 7> kGrids = {255, 128, 85, 64, 32, 16, 8};

// A rectangle of the picture that one record places: where it lands, and
// (for the first cell of its kind) where its pixels lie in the sheet. An
// overlay is drawn over a cell that shares the bytes of one nearly alike:
// its pixels are the cell's where the two differ, 0 (which shows what is
// below) elsewhere.
struct Cell {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  std::size_t same_as = 0;  // the cell whose sheet bytes it shares (itself when first)
  std::int32_t sx = 0, sy = 0;
  std::vector<std::uint8_t> own;  // an overlay's pixels (a cell of the picture has none: they are the picture's)
};

// Cells of at least this many pixels look for one nearly alike to share,
// and take an overlay where the differing pixels' rectangle is at most a
// quarter of the cell.
constexpr std::int64_t kNearlyAlikeArea = 1024;
constexpr std::size_t kNearlyAlikeTries = 4;

struct Plan {
  std::vector<Cell> cells;
  std::int32_t rows = 0;       // sheet rows used
  std::uint64_t area = 0;      // sheet pixels the distinct cells take
  bool fits = false;
};

// Cell boundaries along a side of `length`: every `step` below 255, then 255
// itself, the last place a record can start, then the end.
std::vector<std::int32_t> bounds(std::int32_t length, std::int32_t step) {
  std::vector<std::int32_t> b{0};
  while (b.back() + step < std::min(length, kByte)) b.push_back(b.back() + step);
  if (length > kByte && b.back() != kByte) b.push_back(kByte);
  b.push_back(length);
  return b;
}

struct Picture {
  std::int32_t w = 0, h = 0;
  const std::vector<std::uint8_t>* pixels = nullptr;
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    return (*pixels)[std::size_t(y) * std::size_t(w) + std::size_t(x)];
  }
};

// Row j of a cell, its w pixels: the picture's, or an overlay's own.
const std::uint8_t* cell_row(const Picture& p, const Cell& c, std::int32_t j) {
  return c.own.empty() ? p.pixels->data() + std::size_t(c.y + j) * std::size_t(p.w) + std::size_t(c.x)
                       : c.own.data() + std::size_t(j) * std::size_t(c.w);
}

// Pixel (i, j) of a cell.
std::uint8_t cell_at(const Picture& p, const Cell& c, std::int32_t i, std::int32_t j) { return cell_row(p, c, j)[i]; }

bool same_pixels(const Picture& p, const Cell& a, const Cell& b) {
  if (a.w != b.w || a.h != b.h) return false;
  for (std::int32_t j = 0; j < a.h; ++j) {
    if (std::memcmp(cell_row(p, a, j), cell_row(p, b, j), std::size_t(a.w)) != 0) return false;
  }
  return true;
}

// A hash of a cell's size and pixels, eight pixels at a time: only a key
// of the cells that may be alike, which same_pixels() then compares.
std::uint64_t cell_hash(const Picture& p, const Cell& c) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = (std::uint64_t(c.w) << 32 | std::uint32_t(c.h)) * kMul;
  const auto mix = [&](std::uint64_t v) {
    h ^= v;
    h *= kMul;
    h ^= h >> 29;
  };
  const auto w = std::size_t(c.w);
  for (std::int32_t j = 0; j < c.h; ++j) {
    const std::uint8_t* row = cell_row(p, c, j);
    std::size_t i = 0;
    for (; i + 8 <= w; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, row + i, 8);
      mix(v);
    }
    std::uint64_t tail = 0;
    for (; i < w; ++i) tail = tail << 8 | row[i];
    mix(tail);
  }
  return h;
}

// The overlay that turns cell `base`'s pixels into cell c's, where every
// pixel that differs is not 0 in c (a 0 would show `base` through), and
// the differing pixels' rectangle is small; or nothing.
std::optional<Cell> overlay(const Picture& p, const Cell& c, const Cell& base) {
  std::int32_t x0 = c.w, x1 = -1, y0 = c.h, y1 = -1;
  for (std::int32_t j = 0; j < c.h; ++j) {
    const std::uint8_t* row = cell_row(p, c, j);
    const std::uint8_t* under = cell_row(p, base, j);
    if (std::memcmp(row, under, std::size_t(c.w)) == 0) continue;
    for (std::int32_t i = 0; i < c.w; ++i) {
      const std::uint8_t v = row[i];
      if (v == under[i]) continue;
      if (v == 0) return std::nullopt;
      x0 = std::min(x0, i);
      x1 = std::max(x1, i);
      y0 = std::min(y0, j);
      y1 = std::max(y1, j);
      // The rectangle only grows: once too large, it stays so.
      if (4 * std::int64_t(x1 - x0 + 1) * (y1 - y0 + 1) > std::int64_t(c.w) * c.h) return std::nullopt;
    }
  }
  if (x1 < 0) return std::nullopt;
  const std::int64_t area = std::int64_t(x1 - x0 + 1) * (y1 - y0 + 1);
  if (4 * area > std::int64_t(c.w) * c.h) return std::nullopt;
  Cell o;
  o.x = c.x + x0;
  o.y = c.y + y0;
  o.w = x1 - x0 + 1;
  o.h = y1 - y0 + 1;
  if (o.x > kByte || o.y > kByte) return std::nullopt;  // a record starts at most at 255
  o.own.assign(std::size_t(o.w) * std::size_t(o.h), 0);
  for (std::int32_t j = 0; j < o.h; ++j) {
    for (std::int32_t i = 0; i < o.w; ++i) {
      const std::uint8_t v = cell_at(p, c, x0 + i, y0 + j);
      if (v != cell_at(p, base, x0 + i, y0 + j)) o.own[std::size_t(j) * std::size_t(o.w) + std::size_t(i)] = v;
    }
  }
  return o;
}

// The cells of the grid of `step`, trimmed to their non-zero pixels, those
// alike sharing, packed on shelves into sheet rows [first_row, end_row).
Plan plan(const Picture& p, std::int32_t step, std::int32_t first_row, std::int32_t end_row) {
  Plan out;
  const std::vector<std::int32_t> xs = bounds(p.w, step), ys = bounds(p.h, step);
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> seen;
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> of_size;
  std::vector<Cell> overlays;
  // The first of the cells `alike` (of one hash) with the pixels of `c`;
  // `me` when there is none.
  const auto first_alike = [&](const std::vector<std::size_t>& alike, const Cell& c, std::size_t me) {
    for (const std::size_t k : alike) {
      if (same_pixels(p, out.cells[k], c)) return k;
    }
    return me;
  };
  for (std::size_t cy = 0; cy + 1 < ys.size(); ++cy) {
    for (std::size_t cx = 0; cx + 1 < xs.size(); ++cx) {
      std::int32_t x0 = xs[cx + 1], x1 = xs[cx], y0 = ys[cy + 1], y1 = ys[cy];
      // The rectangle of its pixels that are not 0: in each row the first
      // and the last such pixel.
      for (std::int32_t y = ys[cy]; y < ys[cy + 1]; ++y) {
        const std::uint8_t* row = p.pixels->data() + std::size_t(y) * std::size_t(p.w);
        const std::uint8_t* begin = row + xs[cx];
        const std::uint8_t* end = row + xs[cx + 1];
        const std::uint8_t* first = std::find_if(begin, end, [](std::uint8_t v) { return v != 0; });
        if (first == end) continue;
        const std::uint8_t* last = end - 1;
        while (*last == 0) --last;
        x0 = std::min(x0, static_cast<std::int32_t>(first - row));
        x1 = std::max(x1, static_cast<std::int32_t>(last - row) + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
      if (x1 <= x0) continue;
      Cell c;
      c.x = std::min(x0, kByte);
      c.y = std::min(y0, kByte);
      c.w = x1 - c.x;
      c.h = y1 - c.y;
      const std::size_t me = out.cells.size();
      auto& alike = seen[cell_hash(p, c)];
      c.same_as = first_alike(alike, c, me);
      if (c.same_as == me) {
        // One nearly alike: its bytes, and an overlay of the differences.
        std::optional<Cell> over;
        if (std::int64_t(c.w) * c.h >= kNearlyAlikeArea) {
          std::vector<std::size_t>& sized = of_size[{c.w, c.h}];
          for (std::size_t k = 0; k < sized.size() && k < kNearlyAlikeTries && !over; ++k) {
            over = overlay(p, c, out.cells[sized[k]]);
            if (over) c.same_as = sized[k];
          }
          if (!over) sized.push_back(me);
        }
        if (!over) alike.push_back(me);
        if (over) overlays.push_back(std::move(*over));
      }
      out.cells.push_back(c);
    }
  }
  // The overlays after every cell, so that they are drawn over them; alike
  // ones share their bytes as well.
  for (Cell& o : overlays) {
    const std::size_t me = out.cells.size();
    auto& alike = seen[cell_hash(p, o)];
    o.same_as = first_alike(alike, o, me);
    if (o.same_as == me) alike.push_back(me);
    out.cells.push_back(std::move(o));
  }
  if (out.cells.size() > kMaxRecords) return out;
  // Shelves, the tallest cells first.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < out.cells.size(); ++i) {
    if (out.cells[i].same_as == i) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return out.cells[a].h != out.cells[b].h ? out.cells[a].h > out.cells[b].h : out.cells[a].w > out.cells[b].w;
  });
  std::int32_t x = 0, y = first_row, shelf = 0;
  out.rows = first_row;
  for (const std::size_t i : order) {
    Cell& c = out.cells[i];
    if (x + c.w > kSheetColumns) {
      y += shelf;
      x = 0;
      shelf = 0;
    }
    if (y > kByte || y + c.h > end_row) return out;
    c.sx = x;
    c.sy = y;
    x += c.w;
    shelf = std::max(shelf, c.h);
    out.rows = std::max(out.rows, y + c.h);
    out.area += std::uint64_t(c.w) * std::uint64_t(c.h);
  }
  for (Cell& c : out.cells) {
    c.sx = out.cells[c.same_as].sx;
    c.sy = out.cells[c.same_as].sy;
  }
  out.fits = true;
  return out;
}

}  // namespace

bool composite_size(std::int32_t width, std::int32_t height) {
  const auto side = [](std::int32_t v) { return v >= 8 && v <= 512 && v % 8 == 0; };
  return side(width) && side(height);
}

EditRefusal rebuild_composite(Bytes old, Bytes old_sheet, std::int32_t width, std::int32_t height,
                              const std::vector<std::uint8_t>& pixels, const ColourWords& words, const SheetKeep& keep,
                              Rebuilt& out) {
  const Picture p{width, height, &pixels};
  // Pixels no record reaches: columns and rows from 510 on.
  EditRefusal beyond = refusal(RefusalKind::out_of_reach);
  std::uint64_t non_zero = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      if (p.at(x, y) == 0) continue;
      ++non_zero;
      if (x < kReach && y < kReach) continue;
      beyond.pixels.push_back(static_cast<std::uint32_t>(std::int64_t{y} * width + x));
      if (beyond.count++ == 0) {
        beyond.x = x;
        beyond.y = y;
      }
    }
  }
  if (beyond.count > 0) return beyond;

  // The rows the cells may take: all that a record reaches, or, where the
  // old sheet must keep its length and some of its bytes, those below the
  // palette and before the first byte kept.
  std::int32_t end_row = kSheetRows;
  if (keep.length) {
    const std::int64_t pixel_bytes = std::int64_t{*keep.length} - std::int64_t{kPaletteBytes} - kSheetHeader;
    end_row = std::min<std::int64_t>(end_row, pixel_bytes < 0 ? 0 : pixel_bytes / kSheetRow);
  }
  for (const auto& [pos, value] : keep.bytes) {
    if (pos >= kSheetHeader) end_row = std::min<std::int64_t>(end_row, (pos - kSheetHeader) / kSheetRow);
  }
  Plan best;
  for (const std::int32_t step : kGrids) {
    Plan candidate = plan(p, step, 0, end_row);
    if (candidate.cells.size() > kMaxRecords) break;  // finer grids only have more cells
    if (!candidate.fits) {
      if (!best.fits && candidate.area > best.area) best = std::move(candidate);
      continue;
    }
    if (!best.fits || candidate.rows < best.rows ||
        (candidate.rows == best.rows && candidate.cells.size() < best.cells.size())) {
      best = std::move(candidate);
    }
  }
  if (!best.fits) {
    EditRefusal r = refusal(RefusalKind::sheet_full);
    r.count = non_zero;
    r.length = std::max<std::uint64_t>(best.area, non_zero);
    r.limit = std::uint64_t(std::max(end_row, 0)) * kSheetColumns;
    return r;
  }

  // The records: one per cell, then those of width or height 0 that keep
  // the picture's size where the cells do not reach it.
  std::vector<SpriteRecord> records;
  for (const Cell& c : best.cells) {
    records.push_back({static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y), static_cast<std::uint8_t>(c.w),
                       static_cast<std::uint8_t>(c.h), static_cast<std::uint8_t>(c.sx), static_cast<std::uint8_t>(c.sy)});
  }
  AdvSize size = adv_composite_size(records);
  if (size.width != width) {
    const std::int32_t reach = std::min(width, kReach), at = std::max(0, reach - kByte);
    records.push_back({static_cast<std::uint8_t>(at), 0, static_cast<std::uint8_t>(reach - at), 0, 0, 0});
  }
  if (size.height != height) {
    const std::int32_t reach = std::min(height, kReach), at = std::max(0, reach - kByte);
    records.push_back({0, static_cast<std::uint8_t>(at), 0, static_cast<std::uint8_t>(reach - at), 0, 0});
  }
  size = adv_composite_size(records);
  if (records.size() > kMaxRecords || size.width != width || size.height != height) {
    EditRefusal r = refusal(RefusalKind::sheet_full);
    r.count = non_zero;
    r.length = best.area;
    r.limit = std::uint64_t(std::max(end_row, 0)) * kSheetColumns;
    return r;
  }

  // The sheet: its header as it was, the cells, the bytes kept, the palette
  // last.
  const std::uint64_t length = keep.length ? *keep.length : kBlockExtra + std::uint64_t(best.rows) * kSheetRow;
  out.decoded.assign(length, 0);
  std::copy_n(old_sheet.begin(), std::min<std::size_t>(old_sheet.size(), std::min<std::size_t>(kSheetHeader, length)),
              out.decoded.begin());
  for (const auto& [pos, value] : keep.bytes) {
    if (pos < length) out.decoded[pos] = value;
  }
  for (std::size_t i = 0; i < best.cells.size(); ++i) {
    const Cell& c = best.cells[i];
    if (c.same_as != i) continue;
    for (std::int32_t j = 0; j < c.h; ++j) {
      for (std::int32_t k = 0; k < c.w; ++k) {
        out.decoded[static_cast<std::size_t>(sheet_byte(c.sx + k, c.sy + j))] = cell_at(p, c, k, j);
      }
    }
  }
  const std::size_t palette = length - kPaletteBytes;
  for (std::size_t k = 0; k < words.size(); ++k) set_le16(out.decoded, palette + 2 * k, words[k]);
  for (const auto& [pos, value] : keep.bytes) {
    if (pos < length && out.decoded[pos] != value) {
      // A byte another picture reads that the new palette changes.
      EditRefusal r = refusal(RefusalKind::disturbs);
      r.sharing = Sharing::palette;
      return r;
    }
  }

  // The entry: bytes 0-13 as they were but for the fields, the records,
  // the sheet after them.
  const std::uint64_t sheet_at = adv_record_at(records.size());
  std::vector<std::uint8_t> coded(flagrun_bound(out.decoded.size()));
  const EncodeResult e = flagrun_encode(out.decoded, coded);
  if (e.status != EncodeStatus::ok) {
    EditRefusal r = refusal(RefusalKind::sheet_full);
    r.count = non_zero;
    r.length = out.decoded.size();
    r.limit = kFlagrunMaxLength;
    return r;
  }
  coded.resize(e.length);
  out.entry.assign(sheet_at + coded.size(), 0);
  std::copy_n(old.begin(), std::min<std::size_t>(old.size(), kAdvFirstRecordAt), out.entry.begin());
  if (out.entry.size() > kEntryBufSize) {
    EditRefusal r = refusal(RefusalKind::entry_too_large);
    r.length = out.entry.size();
    r.limit = kEntryBufSize;
    return r;
  }
  set_le24(out.entry, kAdvSheetOffsetAt, static_cast<std::uint32_t>(sheet_at));
  out.entry[kAdvKindAt] = static_cast<std::uint8_t>(kAdvCompositeKind);
  out.entry[kAdvRecordCountAt] = static_cast<std::uint8_t>(records.size());
  for (std::size_t j = 0; j < records.size(); ++j) {
    const SpriteRecord& r = records[j];
    const std::uint8_t fields[kAdvRecordBytes] = {r.dst_x, r.dst_y, r.width, r.height, r.src_x, r.src_y};
    std::copy_n(fields, kAdvRecordBytes, out.entry.begin() + static_cast<std::ptrdiff_t>(adv_record_at(j)));
  }
  std::copy(coded.begin(), coded.end(), out.entry.begin() + static_cast<std::ptrdiff_t>(sheet_at));
  out.sheet_at = sheet_at;
  out.records = static_cast<int>(records.size());
  out.kept.clear();
  for (const auto& [pos, value] : keep.bytes) out.kept.push_back(pos);
  return {};
}

}  // namespace pak2bmp::pack

#include "pack/model.hpp"

#include <algorithm>

#include "convert/workspace.hpp"
#include "pack/model_walk.hpp"

namespace pak2bmp::pack {

namespace {

constexpr std::int64_t kSheetHeaderBytes = 12;
constexpr std::int64_t kSheetRowBytes = 256;

std::uint32_t index_value(Bytes index, int v) {
  if (v < 0) return 0;
  // The index table holds the file's first 5,608 bytes; values past the
  // file's end count as 0, as the run leaves them.
  return le32(index.first(std::min(index.size(), kIndexSize)), 4 * std::uint64_t(v)).value_or(0);
}

// The sheet buffer positions a placement reads, first to last.
std::pair<std::int64_t, std::int64_t> sheet_span(const SheetRect& r) {
  const std::int64_t first = std::int64_t{r.src_y} * kSheetRowBytes + r.src_x + kSheetHeaderBytes;
  const std::int64_t last = (std::int64_t{r.src_y} + r.height - 1) * kSheetRowBytes + r.src_x + r.width - 1 +
                            kSheetHeaderBytes;
  return {first, last};
}

}  // namespace

Src resolve(const std::vector<Layer>& stairs, std::int64_t sheet_pos) {
  if (sheet_pos < 0) return Src{kFixedRef, 0};
  for (const Layer& l : stairs) {
    if (sheet_pos < std::int64_t{l.length}) {
      if (l.ref < 0) return Src{l.ref, 0};
      return Src{l.ref, static_cast<std::uint32_t>(sheet_pos)};
    }
  }
  return Src{kZeroRef, 0};  // the buffer's first contents: all 0
}

ModelWalk::ModelWalk(ArchiveModel& model, Bytes archive, Bytes index)
    : m_(model), archive_(archive), index_(index), scratch_(kSheetBufSize) {
  m_.entries.assign(static_cast<std::size_t>(m_.schedule->entries), EntryModel{});
}

Bytes ModelWalk::load(int j) {
  EntryModel& e = m_.entries[static_cast<std::size_t>(j)];
  const std::uint32_t a = index_value(index_, m_.schedule->table_start + j);
  const std::uint32_t b = index_value(index_, m_.schedule->table_start + j + 1);
  e.start = a;
  e.end = b;
  e.read = true;
  std::uint64_t got = 0;
  if (b >= a) {
    const std::uint64_t want = std::min<std::uint64_t>(b - a, kEntryBufSize);
    got = a < archive_.size() ? std::min<std::uint64_t>(want, archive_.size() - a) : 0;
  }
  e.whole = b >= a && got == std::uint64_t{b} - a;
  Storage s;
  s.kind = StorageKind::entry_bytes;
  s.entry = j;
  s.original.assign(archive_.begin() + static_cast<std::ptrdiff_t>(got ? a : 0),
                    archive_.begin() + static_cast<std::ptrdiff_t>(got ? a + got : 0));
  e.storage = static_cast<int>(m_.storages.size());
  m_.storages.push_back(std::move(s));
  return Bytes(m_.storages.back().original);
}

int ModelWalk::ref(int j, RefKind kind, std::uint32_t field, bool low_byte_kept) {
  const auto key = std::make_tuple(j, static_cast<int>(kind), field);
  if (const auto it = ref_of_.find(key); it != ref_of_.end()) return it->second;
  Ref r;
  r.entry = j;
  r.kind = kind;
  r.field = field;
  r.low_byte_kept = low_byte_kept;
  r.storage = m_.entries[static_cast<std::size_t>(j)].storage;
  const int id = static_cast<int>(m_.refs.size());
  m_.refs.push_back(r);
  ref_of_[key] = id;
  return id;
}

int ModelWalk::raw_ref(int j, RefKind kind, std::uint32_t field, std::uint32_t base, std::uint32_t extent,
                       bool low_byte_kept) {
  const int id = ref(j, kind, field, low_byte_kept);
  Ref& r = m_.refs[static_cast<std::size_t>(id)];
  r.base = base;
  r.extent = std::max(r.extent, extent);
  return id;
}

ModelWalk::Decoded ModelWalk::decode(int j, RefKind kind, std::uint32_t field, std::uint64_t offset,
                                     bool into_sheet, bool low_byte_kept) {
  Decoded d;
  const Bytes entry(m_.storages[static_cast<std::size_t>(m_.entries[static_cast<std::size_t>(j)].storage)].original);
  if (offset >= entry.size()) return d;
  const UnpackResult r = flagrun_unpack(entry.subspan(offset), scratch_);
  d.length = r.length;
  if (r.status == UnpackStatus::stream_ends) {
    // Part of the buffer was written, how much is not known here.
    if (into_sheet) stairs_.insert(stairs_.begin(), Layer{kFixedRef, r.length});
    return d;
  }
  if (r.status != UnpackStatus::ok) return d;

  const auto key = std::make_pair(j, offset);
  int storage = 0;
  if (const auto it = packed_of_.find(key); it != packed_of_.end()) {
    storage = it->second;
  } else {
    Storage s;
    s.kind = StorageKind::packed;
    s.entry = j;
    s.offset = static_cast<std::uint32_t>(offset);
    s.coded = static_cast<std::uint32_t>(r.consumed);
    s.original.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(r.length));
    storage = static_cast<int>(m_.storages.size());
    m_.storages.push_back(std::move(s));
    packed_of_[key] = storage;
  }
  d.ref = ref(j, kind, field, low_byte_kept);
  m_.refs[static_cast<std::size_t>(d.ref)].storage = storage;
  d.ok = true;
  if (into_sheet) {
    // A new layer covers [0, length); layers it covers whole are gone.
    std::erase_if(stairs_, [&](const Layer& l) { return l.length <= r.length; });
    stairs_.insert(stairs_.begin(), Layer{d.ref, r.length});
  }
  return d;
}

void ModelWalk::copy_to_sheet(int ref, std::uint32_t length) {
  std::erase_if(stairs_, [&](const Layer& l) { return l.length <= length; });
  stairs_.insert(stairs_.begin(), Layer{ref, length});
}

void ModelWalk::clear(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, kCanvasSize);
  if (ops_.empty()) {
    cleared_ = std::max(cleared_, n);
  } else {
    ops_.clear();
    cleared_ = n;
  }
}

bool ModelWalk::place(const SheetRect& rect, std::int32_t row_length) {
  if (rect.width <= 0 || rect.height <= 0) return true;
  for (std::int64_t j = 0; j < rect.height; ++j) {
    const std::int64_t s = (std::int64_t{rect.src_y} + j) * kSheetRowBytes + rect.src_x + kSheetHeaderBytes;
    const std::int64_t d = (std::int64_t{rect.dst_y} + j) * row_length + rect.dst_x;
    if (s < 0 || d < 0 || s + rect.width > std::int64_t{kSheetBufSize} ||
        d + rect.width > std::int64_t{kCanvasSize}) {
      return false;
    }
  }
  Op op;
  op.rect = rect;
  op.row_length = row_length;
  op.stairs = stairs_;
  ops_.push_back(std::move(op));
  return true;
}

void ModelWalk::copy(std::uint32_t at, std::uint32_t count, Src src) {
  Op op;
  op.is_copy = true;
  op.at = at;
  op.count = count;
  op.src = src;
  ops_.push_back(op);
}

void ModelWalk::field(int j, std::uint32_t lo, std::uint32_t n) {
  m_.entries[static_cast<std::size_t>(j)].fields.push_back({lo, lo + n});
}

void ModelWalk::finish(int number, int entry, std::int32_t width, std::int32_t height, bool made, Src palette) {
  PictureModel p;
  p.number = number;
  p.entry = entry;
  p.width = width;
  p.height = height;
  p.made = made && width > 0 && height > 0 &&
           std::uint64_t(width) * std::uint64_t(height) <= std::uint64_t{kCanvasSize};
  p.cleared = cleared_;
  p.ops = ops_;
  p.palette = palette;
  if (p.made) {
    const auto add = [&](std::int32_t ref, std::uint64_t lo, std::uint64_t hi) {
      if (ref >= 0 && lo < hi) p.reads.push_back({ref, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)});
    };
    if (palette.ref >= 0) add(palette.ref, palette.pos, std::uint64_t{palette.pos} + kPaletteSize);
    for (const Op& op : p.ops) {
      if (op.is_copy) {
        add(op.src.ref, op.src.pos, std::uint64_t{op.src.pos} + op.count);
        continue;
      }
      if (op.rect.width <= 0 || op.rect.height <= 0) continue;
      const auto [first, last] = sheet_span(op.rect);
      std::uint64_t lo = 0;
      for (const Layer& l : op.stairs) {
        const std::uint64_t a = std::max<std::uint64_t>(lo, static_cast<std::uint64_t>(first));
        const std::uint64_t b = std::min<std::uint64_t>(l.length, static_cast<std::uint64_t>(last) + 1);
        if (a < b) add(l.ref, a, b);
        lo = std::max<std::uint64_t>(lo, l.length);
      }
    }
  }
  if (!p.made) m_.entries[static_cast<std::size_t>(entry)].has_refused = true;
  m_.pictures.push_back(std::move(p));
}

ArchiveModel model_archive(const Schedule& schedule, Bytes archive, Bytes index) {
  ArchiveModel m;
  m.schedule = &schedule;
  ModelWalk w(m, archive, index);
  if (&schedule == &kOpSchedule) {
    walk_op(w);
  } else if (&schedule == &kEtcSchedule) {
    walk_etc(w);
  } else {
    walk_adv(w);
  }
  for (Ref& r : m.refs) r.home_storage = r.storage;
  m.readers.assign(m.refs.size(), {});
  for (const PictureModel& p : m.pictures) {
    for (const Read& r : p.reads) m.readers[static_cast<std::size_t>(r.ref)].push_back({p.number, r.lo, r.hi});
  }
  return m;
}

namespace {

// Floor of a / b for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

void stack_of(const PictureModel& picture, std::size_t pixel, PixelStack& out) {
  out.srcs.clear();
  out.below = pixel < picture.cleared ? Below::zero : Below::unknown;
  const auto d = static_cast<std::int64_t>(pixel);
  for (const Op& op : picture.ops) {
    if (op.is_copy) {
      if (pixel >= op.at && pixel - op.at < op.count) {
        out.srcs.assign(1, op.src.at(static_cast<std::uint32_t>(pixel - op.at)));
        out.below = Below::copy;
      }
      continue;
    }
    const SheetRect& r = op.rect;
    if (r.width <= 0 || r.height <= 0 || op.row_length <= 0) continue;
    // The rows j of the rectangle whose canvas span holds the pixel.
    const std::int64_t row = op.row_length;
    const std::int64_t from = std::max<std::int64_t>(0, floor_div(d - r.dst_x - r.width + 1 + row - 1, row) - r.dst_y);
    const std::int64_t to = std::min<std::int64_t>(r.height - 1, floor_div(d - r.dst_x, row) - r.dst_y);
    for (std::int64_t j = from; j <= to; ++j) {
      const std::int64_t k = d - (r.dst_y + j) * row - r.dst_x;
      if (k < 0 || k >= r.width) continue;
      out.srcs.push_back(resolve(op.stairs, (r.src_y + j) * kSheetRowBytes + r.src_x + kSheetHeaderBytes + k));
    }
  }
}

void pixels_reading(const PictureModel& picture, std::int32_t ref, std::uint32_t pos, std::vector<std::size_t>& out) {
  const std::int64_t n = std::int64_t{picture.width} * picture.height;
  for (const Op& op : picture.ops) {
    if (op.is_copy) {
      if (op.src.ref == ref && pos >= op.src.pos && pos - op.src.pos < op.count) {
        const std::int64_t d = std::int64_t{op.at} + (pos - op.src.pos);
        if (d < n) out.push_back(static_cast<std::size_t>(d));
      }
      continue;
    }
    const SheetRect& r = op.rect;
    if (r.width <= 0 || r.height <= 0 || resolve(op.stairs, pos).ref != ref) continue;
    // Sheet position pos is (src_y + j) * 256 + src_x + 12 + k.
    const std::int64_t q = std::int64_t{pos} - kSheetHeaderBytes - std::int64_t{r.src_y} * kSheetRowBytes - r.src_x;
    const std::int64_t from = std::max<std::int64_t>(0, floor_div(q - (r.width - 1) + kSheetRowBytes - 1, kSheetRowBytes));
    const std::int64_t to = std::min<std::int64_t>(r.height - 1, floor_div(q, kSheetRowBytes));
    for (std::int64_t j = from; j <= to; ++j) {
      const std::int64_t k = q - j * kSheetRowBytes;
      if (k < 0 || k >= r.width) continue;
      const std::int64_t d = (r.dst_y + j) * std::int64_t{op.row_length} + r.dst_x + k;
      if (d >= 0 && d < n) out.push_back(static_cast<std::size_t>(d));
    }
  }
}

}  // namespace pak2bmp::pack

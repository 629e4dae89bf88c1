#include "pack/recording.hpp"

#include <algorithm>
#include <optional>

#include "convert/index.hpp"
#include "imaging/flagrun.hpp"
#include "convert/schedule.hpp"
#include "convert/workspace.hpp"

namespace pak2bmp::pack {

RecordingMachine::RecordingMachine(ArchiveModel& model, Bytes archive, Bytes index)
    : Machine(*model.schedule), m_(model), archive_(archive), index_(index) {
  m_.entries.assign(static_cast<std::size_t>(schedule().entries), EntryModel{});
}

// Entry j's bytes as load_entry brings them in: the index's bounds, at most
// entry_buf, as far as the archive goes.
Bytes RecordingMachine::load(int j) {
  EntryModel& e = m_.entries[static_cast<std::size_t>(j)];
  const EntryBounds bounds = entry_bounds(index_, schedule(), j);
  e.start = bounds.start;
  e.end = bounds.end;
  e.read = true;
  const std::uint64_t a = bounds.start;
  const std::uint64_t got = a < archive_.size() ? std::min<std::uint64_t>(bounds.wanted(), archive_.size() - a) : 0;
  e.whole = !bounds.backwards() && got == bounds.length();
  Storage s;
  s.kind = StorageKind::entry_bytes;
  s.entry = j;
  if (got > 0) s.original.assign(archive_.begin() + static_cast<std::ptrdiff_t>(a),
                                 archive_.begin() + static_cast<std::ptrdiff_t>(a + got));
  e.storage = storage_id(m_.storages.size());
  m_.storages.push_back(std::move(s));
  entry_ = j;
  return Bytes(m_.storages.back().original);
}

void RecordingMachine::field(std::uint64_t at, std::uint64_t n) {
  m_.entries[static_cast<std::size_t>(entry_)].fields.push_back(
      {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + n)});
}

RefId RecordingMachine::ref(const BlockRef& block) {
  const auto key = std::make_tuple(entry_, block.kind, block.at);
  if (const auto it = ref_of_.find(key); it != ref_of_.end()) return it->second;
  Ref r;
  r.entry = entry_;
  r.kind = block.kind;
  r.field = block.at;
  r.low_byte_kept = block.low_byte_kept;
  r.storage = m_.entry(entry_).storage;
  const RefId id = ref_id(m_.refs.size());
  m_.refs.push_back(r);
  ref_of_[key] = id;
  return id;
}

RefId RecordingMachine::raw_ref(const BlockRef& block) {
  const RefId id = ref(block);
  Ref& r = m_.ref(id);
  r.base = static_cast<std::uint32_t>(block.offset);
  r.extent = std::max(r.extent, block.extent);
  return id;
}

UnpackResult RecordingMachine::decode(const BlockRef& block, Buffer into) {
  const Bytes entry(m_.storage(m_.entry(entry_).storage).original);
  Decoded& last = into == Buffer::sheet ? in_sheet_ : in_canvas_;
  last = {Src::unknown(), 0};
  if (block.offset >= entry.size()) return {UnpackStatus::no_header, 0, 0};
  // A block is decoded into a buffer of the length its header declares,
  // which becomes its storage the first time; a length past the sheet
  // buffer is refused as the drawing machine's decoder refuses it (no
  // buffer of that length is made, which would cost the clearing of it at
  // every model: a model of a few entries is made in microseconds).
  const Bytes src = entry.subspan(block.offset);
  const auto key = std::make_pair(entry_, block.offset);
  const auto known = packed_of_.find(key);
  const std::optional<std::uint32_t> declared = flagrun_length(src);
  std::vector<std::uint8_t> fresh(declared && *declared <= kSheetBufSize ? *declared : 0);
  const UnpackResult r = flagrun_unpack(src, fresh);
  last.length = r.length;
  if (r.status == UnpackStatus::stream_ends) {
    // Part of the buffer was written, how much is not known here.
    if (into == Buffer::sheet) stairs_.insert(stairs_.begin(), Layer{Src::unknown(), r.length});
    return r;
  }
  if (r.status != UnpackStatus::ok) return r;

  // One storage per packed block of the entry, however many references
  // reach it.
  StorageId storage{};
  if (known != packed_of_.end()) {
    storage = known->second;
  } else {
    Storage s;
    s.kind = StorageKind::packed;
    s.entry = entry_;
    s.offset = static_cast<std::uint32_t>(block.offset);
    s.coded = static_cast<std::uint32_t>(r.consumed);
    s.original = std::move(fresh);
    storage = storage_id(m_.storages.size());
    m_.storages.push_back(std::move(s));
    packed_of_[key] = storage;
  }
  const RefId id = ref(block);
  last.block = Src::byte_of(id, 0);
  m_.ref(id).storage = storage;
  if (into == Buffer::sheet) {
    // A new layer covers [0, length); layers it covers whole are gone.
    std::erase_if(stairs_, [&](const Layer& l) { return l.length <= r.length; });
    stairs_.insert(stairs_.begin(), Layer{last.block, r.length});
  }
  return r;
}

void RecordingMachine::copy_to_sheet(const BlockRef& block, std::uint64_t n) {
  const RefId id = raw_ref(block);
  const auto length = static_cast<std::uint32_t>(n);
  std::erase_if(stairs_, [&](const Layer& l) { return l.length <= length; });
  stairs_.insert(stairs_.begin(), Layer{Src::byte_of(id, 0), length});
}

void RecordingMachine::add_copy(std::uint32_t at, std::uint32_t count, Src src) {
  const std::uint64_t lo = at, hi = std::uint64_t{at} + count;
  std::vector<Op> kept;
  for (Op& op : ops_) {
    if (!op.is_copy) {
      kept.push_back(std::move(op));
      continue;
    }
    const std::uint64_t a = op.at, b = std::uint64_t{op.at} + op.count;
    if (b <= lo || a >= hi) {  // untouched
      kept.push_back(std::move(op));
      continue;
    }
    if (a < lo) {  // the part before the new copy still shows
      Op front = op;
      front.count = static_cast<std::uint32_t>(lo - a);
      kept.push_back(front);
    }
    if (b > hi) {  // and the part after it
      Op back = op;
      back.at = static_cast<std::uint32_t>(hi);
      back.count = static_cast<std::uint32_t>(b - hi);
      back.src = op.src.at(static_cast<std::uint32_t>(hi - a));
      kept.push_back(back);
    }
  }
  ops_ = std::move(kept);
  Op op;
  op.is_copy = true;
  op.at = at;
  op.count = count;
  op.src = src;
  ops_.push_back(op);
}

void RecordingMachine::copy_to_canvas(const BlockRef& block, std::uint64_t from, std::uint64_t n) {
  add_copy(0, static_cast<std::uint32_t>(n), Src::byte_of(raw_ref(block), static_cast<std::uint32_t>(from)));
}

void RecordingMachine::shift_canvas(std::uint64_t from, std::uint64_t n) {
  // The bytes moved down are those the last decode into the canvas wrote;
  // past its end the canvas shows what the clear left.
  const std::uint64_t decoded = in_canvas_.length > from ? in_canvas_.length - from : 0;
  add_copy(0, static_cast<std::uint32_t>(std::min(n, decoded)), in_canvas_.block.at(static_cast<std::uint32_t>(from)));
}

void RecordingMachine::palette_from_block(const BlockRef& block, std::uint64_t at) {
  palette_ = Src::byte_of(raw_ref(block), static_cast<std::uint32_t>(at));
}

void RecordingMachine::palette_from_decoded(Buffer buffer, std::uint32_t length) {
  const Decoded& last = buffer == Buffer::sheet ? in_sheet_ : in_canvas_;
  palette_ = last.block.at(length - static_cast<std::uint32_t>(kPaletteBytes));
}

void RecordingMachine::clear(std::uint64_t n) {
  n = std::min<std::uint64_t>(n, kCanvasSize);
  if (ops_.empty()) {
    cleared_ = std::max(cleared_, n);
  } else {
    ops_.clear();
    cleared_ = n;
  }
}

void RecordingMachine::size(std::int32_t width, std::int32_t height) {
  width_ = width;
  height_ = height;
}

bool RecordingMachine::place(const SheetRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return true;
  if (!sheet_rect_inside(kSheetBufSize, kCanvasSize, width_, rect)) return false;
  Op op;
  op.rect = rect;
  op.row_length = width_;
  op.stairs = stairs_;
  ops_.push_back(std::move(op));
  return true;
}

void RecordingMachine::finish(const PictureInfo& info, const Fault& why) {
  PictureModel p;
  p.number = info.number;
  p.entry = info.entry;
  p.layout = info.layout;
  p.width = width_;
  p.height = height_;
  const std::uint64_t pixels = std::uint64_t(std::max(width_, 0)) * std::uint64_t(std::max(height_, 0));
  p.made = why.ok() && width_ > 0 && height_ > 0 && pixels <= std::uint64_t{kCanvasSize};
  p.cleared = cleared_;
  p.ops = ops_;
  p.palette = palette_;
  if (p.made) {
    // What the picture reads of a block: `from` is the block, a byte source
    // at its position 0, or no byte at all.
    const auto add = [&](const Src& from, std::uint64_t lo, std::uint64_t hi) {
      if (from.is_byte() && lo < hi) {
        p.reads.push_back({from.ref, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)});
      }
    };
    if (p.palette.is_byte()) add(p.palette, p.palette.pos, std::uint64_t{p.palette.pos} + kPaletteBytes);
    for (const Op& op : p.ops) {
      if (op.is_copy) {
        // Only what lands inside the picture is read by it.
        const std::uint64_t shown = op.at < pixels ? std::min<std::uint64_t>(op.count, pixels - op.at) : 0;
        add(op.src, op.src.pos, std::uint64_t{op.src.pos} + shown);
        continue;
      }
      const auto [first, last] = sheet_span(op.rect);
      std::uint64_t lo = 0;
      for (const Layer& l : op.stairs) {
        const std::uint64_t a = std::max<std::uint64_t>(lo, static_cast<std::uint64_t>(first));
        const std::uint64_t b = std::min<std::uint64_t>(l.length, static_cast<std::uint64_t>(last) + 1);
        if (a < b) add(l.block, a, b);
        lo = std::max<std::uint64_t>(lo, l.length);
      }
    }
  }
  if (!p.made) m_.entry(p.entry).has_refused = true;
  m_.pictures.push_back(std::move(p));
}

}  // namespace pak2bmp::pack

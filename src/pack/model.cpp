/*
 * Records, in one walk of the archive, which stored bytes each picture reads, then answers lookups
 * in both directions: from a pixel to its sources and from a stored byte to the pixels it may
 * reach. Both lookups replay the picture's ops and share one geometry, row j and column k of a
 * rectangle, so a change to the mapping in one must be made in the other.
 */
#include "pack/model.hpp"

#include <algorithm>

#include "pack/recording.hpp"

namespace pak2bmp::pack {

// Both ends are inclusive, and bytes beside the rectangle count too: 16 by 2 at (0, 0) gives 12 to
// 283, although 28 to 267 lie outside it.
std::pair<std::int64_t, std::int64_t> sheet_span(const SheetRect& r) {
  return {sheet_byte(r.src_x, r.src_y), sheet_byte(std::int64_t{r.src_x} + r.width - 1, std::int64_t{r.src_y} + r.height - 1)};
}

// The first layer long enough wins, hiding later ones: with lengths 100 and 300, position 50 comes
// from the first, 200 from the second, and 300 is zero.
Src resolve(const std::vector<Layer>& stairs, std::int64_t sheet_pos) {
  if (sheet_pos < 0) return Src::unknown();
  for (const Layer& l : stairs) {
    if (sheet_pos < std::int64_t{l.length}) return l.block.at(static_cast<std::uint32_t>(sheet_pos));
  }
  return Src::zero();  // the buffer's first contents: all 0
}

ArchiveModel model_archive(const Schedule& schedule, Bytes archive, Bytes index) {
  ArchiveModel m;
  m.schedule = &schedule;
  RecordingMachine recorder(m, archive, index);
  walk_archive(recorder);
  // Must be set before any edit: lay_out() finds moved references by comparing storage with
  // home_storage.
  for (Ref& r : m.refs) r.home_storage = r.storage;
  m.readers.assign(m.refs.size(), {});
  for (const PictureModel& p : m.pictures) {
    for (const Read& r : p.reads) m.readers[slot_of(r.ref)].push_back({p.number, r.lo, r.hi});
  }
  return m;
}

void forget_reads(ArchiveModel& m, int number) {
  for (std::vector<ArchiveModel::Reader>& readers : m.readers) {
    std::erase_if(readers, [number](const ArchiveModel::Reader& r) { return r.picture == number; });
  }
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
        // A copy replaces all sources gathered so far, while a rectangle adds its own on top, so
        // srcs runs from bottom to top.
        out.srcs.assign(1, op.src.at(static_cast<std::uint32_t>(pixel - op.at)));
        out.below = Below::copy;
      }
      continue;
    }
    const SheetRect& r = op.rect;
    if (r.width <= 0 || r.height <= 0 || op.row_length <= 0) continue;
    // The rows j of the rectangle whose canvas span holds the pixel.
    const std::int64_t row = op.row_length;
    // Rounds up for the first row and down for the last. With row 640, dst (10, 5), width 20 and
    // pixel 4495, both give j = 2, and k is 5. A rectangle wider than the row can hold the pixel
    // in several rows.
    const std::int64_t from = std::max<std::int64_t>(0, floor_div(d - r.dst_x - r.width + 1 + row - 1, row) - r.dst_y);
    const std::int64_t to = std::min<std::int64_t>(r.height - 1, floor_div(d - r.dst_x, row) - r.dst_y);
    for (std::int64_t j = from; j <= to; ++j) {
      const std::int64_t k = d - (r.dst_y + j) * row - r.dst_x;
      if (k < 0 || k >= r.width) continue;
      out.srcs.push_back(resolve(op.stairs, sheet_byte(std::int64_t{r.src_x} + k, r.src_y + j)));
    }
  }
}

void pixels_reading(const PictureModel& picture, RefId ref, std::uint32_t pos, std::vector<std::size_t>& out) {
  const std::int64_t n = std::int64_t{picture.width} * picture.height;
  for (const Op& op : picture.ops) {
    if (op.is_copy) {
      if (op.src.is_byte() && op.src.ref == ref && pos >= op.src.pos && pos - op.src.pos < op.count) {
        const std::int64_t d = std::int64_t{op.at} + (pos - op.src.pos);
        if (d < n) out.push_back(static_cast<std::size_t>(d));
      }
      continue;
    }
    const SheetRect& r = op.rect;
    if (r.width <= 0 || r.height <= 0) continue;
    // A rectangle counts only if the layer visible at pos belongs to ref; whether later ops cover
    // the pixel is not checked.
    if (const Src s = resolve(op.stairs, pos); !s.is_byte() || s.ref != ref) continue;
    // Sheet position pos is (src_y + j) * 256 + src_x + 12 + k.
    const std::int64_t q = std::int64_t{pos} - sheet_byte(r.src_x, r.src_y);
    // For src (0, 0), width 16 and pos 270, q is 258, giving row 1, column 2; pos 300 falls beside
    // the rectangle, so from exceeds to.
    const std::int64_t from = std::max<std::int64_t>(0, floor_div(q - (r.width - 1) + kSheetRow - 1, kSheetRow));
    const std::int64_t to = std::min<std::int64_t>(r.height - 1, floor_div(q, kSheetRow));
    for (std::int64_t j = from; j <= to; ++j) {
      const std::int64_t k = q - j * kSheetRow;
      if (k < 0 || k >= r.width) continue;
      const std::int64_t d = (r.dst_y + j) * std::int64_t{op.row_length} + r.dst_x + k;
      if (d >= 0 && d < n) out.push_back(static_cast<std::size_t>(d));
    }
  }
}

}  // namespace pak2bmp::pack

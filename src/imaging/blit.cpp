#include "imaging/blit.hpp"

#include <algorithm>
#include <cstring>

namespace pak2bmp {

namespace {

// One row segment: sheet pixels of index 0 leave the canvas byte as it was.
// Sixteen bytes at a time through buffers of their own, a select and an
// unconditional store: a loop of a fixed count over bytes that cannot
// alias, which the compiler turns into vector compares and blends at the
// optimisation level of a default build, where it left the plain loop
// byte by byte (a third of a whole BMP run).
void copy_opaque(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
  constexpr std::size_t kLane = 16;
  std::size_t k = 0;
  for (; k + kLane <= count; k += kLane) {
    std::uint8_t v[kLane], d[kLane];
    std::memcpy(v, src + k, kLane);
    std::memcpy(d, dst + k, kLane);
    for (std::size_t i = 0; i < kLane; ++i) d[i] = v[i] != 0 ? v[i] : d[i];
    std::memcpy(dst + k, d, kLane);
  }
  for (; k < count; ++k) {
    const std::uint8_t v = src[k];
    dst[k] = v != 0 ? v : dst[k];
  }
}

}  // namespace

bool blit_sheet(Bytes sheet, MutableBytes canvas, std::int32_t img_width, const SheetRect& rect) {
  const std::int64_t width = rect.width;
  if (rect.width <= 0 || rect.height <= 0) return true;
  const auto src_size = static_cast<std::int64_t>(sheet.size());
  const auto dst_size = static_cast<std::int64_t>(canvas.size());
  bool whole = true;
  for (std::int64_t j = 0; j < rect.height; ++j) {
    const std::int64_t s = sheet_byte(rect.src_x, rect.src_y + j);
    const std::int64_t d = (rect.dst_y + j) * std::int64_t{img_width} + rect.dst_x;
    // Columns k with both s + k and d + k inside their buffers.
    const std::int64_t lo = std::max<std::int64_t>({0, -s, -d});
    const std::int64_t hi = std::min<std::int64_t>({width, src_size - s, dst_size - d});
    if (lo != 0 || hi != width) whole = false;
    if (lo >= hi) continue;
    const Bytes from = sheet.subspan(static_cast<std::size_t>(s + lo));
    const MutableBytes to = canvas.subspan(static_cast<std::size_t>(d + lo));
    copy_opaque(from.data(), to.data(), static_cast<std::size_t>(hi - lo));
  }
  return whole;
}

bool sheet_rect_inside(std::size_t sheet_size, std::size_t canvas_size, std::int32_t img_width, const SheetRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return true;
  // Row j reads the sheet from s(j) and writes the canvas from d(j), each
  // for `width` bytes; both starts change by a fixed step from row to row,
  // so every row is inside when the first and the last are.
  const auto src_size = static_cast<std::int64_t>(sheet_size);
  const auto dst_size = static_cast<std::int64_t>(canvas_size);
  for (const std::int64_t j : {std::int64_t{0}, std::int64_t{rect.height} - 1}) {
    const std::int64_t s = sheet_byte(rect.src_x, rect.src_y + j);
    const std::int64_t d = (rect.dst_y + j) * std::int64_t{img_width} + rect.dst_x;
    if (s < 0 || d < 0 || src_size - s < rect.width || dst_size - d < rect.width) return false;
  }
  return true;
}

}  // namespace pak2bmp

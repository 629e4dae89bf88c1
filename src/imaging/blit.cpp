#include "imaging/blit.hpp"

#include <algorithm>

namespace pak2bmp {

bool blit_sheet(Bytes sheet, MutableBytes canvas, std::int32_t img_width, std::int32_t dst_x,
                std::int32_t dst_y, std::int32_t src_x, std::int32_t src_y, std::int32_t width,
                std::int32_t height) {
  if (width <= 0 || height <= 0) return true;
  const auto src_size = static_cast<std::int64_t>(sheet.size());
  const auto dst_size = static_cast<std::int64_t>(canvas.size());
  bool whole = true;
  for (std::int64_t j = 0; j < height; ++j) {
    const std::int64_t s = (src_y + j) * kSheetRow + src_x + kSheetHeader;
    const std::int64_t d = (dst_y + j) * std::int64_t{img_width} + dst_x;
    // Columns k with both s + k and d + k inside their buffers.
    const std::int64_t lo = std::max<std::int64_t>({0, -s, -d});
    const std::int64_t hi = std::min<std::int64_t>({width, src_size - s, dst_size - d});
    if (lo != 0 || hi != width) whole = false;
    for (std::int64_t k = lo; k < hi; ++k) {
      const std::uint8_t v = sheet[static_cast<std::size_t>(s + k)];
      if (v != 0) canvas[static_cast<std::size_t>(d + k)] = v;
    }
  }
  return whole;
}

}  // namespace pak2bmp

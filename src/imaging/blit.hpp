#pragma once
// The sheet compositor: copies a rectangle of a sheet onto the canvas with
// colour index 0 transparent.

#include <cstddef>
#include <cstdint>

#include "base/fields.hpp"

namespace pak2bmp {

// Bytes before a sheet's pixels: pixel (x, y) of a sheet is byte 12 + 256y + x.
inline constexpr std::int64_t kSheetHeader = 12;
inline constexpr std::int64_t kSheetRow = 256;

// The byte of the sheet buffer that holds sheet pixel (x, y). Rows are
// addressed linearly, so x may run past the row into the next one.
constexpr std::int64_t sheet_byte(std::int64_t x, std::int64_t y) { return y * kSheetRow + x + kSheetHeader; }

// A rectangle of the sheet, `width` x `height` pixels from (src_x, src_y),
// and where it lands on the canvas, (dst_x, dst_y).
struct SheetRect {
  std::int32_t dst_x = 0;
  std::int32_t dst_y = 0;
  std::int32_t src_x = 0;
  std::int32_t src_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Copies `rect` of `sheet` onto `canvas`, whose rows are `img_width` bytes
// long; sheet pixels of index 0 leave the canvas as it was. Rows are
// addressed linearly: a row that runs past the right edge continues on the
// next row. A width or height of 0 or less draws nothing. Pixels whose
// source or destination byte lies outside its buffer are skipped; the
// result is false when any was.
[[nodiscard]] bool blit_sheet(Bytes sheet, MutableBytes canvas, std::int32_t img_width, const SheetRect& rect);

// What blit_sheet would return for these sizes, without drawing: whether
// every pixel of `rect` lies inside both buffers.
bool sheet_rect_inside(std::size_t sheet_size, std::size_t canvas_size, std::int32_t img_width, const SheetRect& rect);

}  // namespace pak2bmp

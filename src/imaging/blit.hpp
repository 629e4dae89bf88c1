#pragma once
// The sheet compositor: copies a rectangle of a sheet onto the canvas with
// colour index 0 transparent.

#include <cstdint>

#include "run/fields.hpp"

namespace pak2bmp {

// Bytes before a sheet's pixels: pixel (x, y) of a sheet is byte 12 + 256y + x.
inline constexpr std::int64_t kSheetHeader = 12;
inline constexpr std::int64_t kSheetRow = 256;

// Copies the `width` x `height` rectangle at (src_x, src_y) of `sheet` to
// (dst_x, dst_y) of `canvas`, whose rows are `img_width` bytes long; sheet
// pixels of index 0 leave the canvas as it was. Rows are addressed linearly:
// a row that runs past the right edge continues on the next row. A width or
// height of 0 or less draws nothing. Pixels whose source or destination byte
// lies outside its buffer are skipped; the result is false when any was.
bool blit_sheet(Bytes sheet, MutableBytes canvas, std::int32_t img_width, std::int32_t dst_x,
                std::int32_t dst_y, std::int32_t src_x, std::int32_t src_y, std::int32_t width,
                std::int32_t height);

}  // namespace pak2bmp

#pragma once
// The PNG reader, through libpng reading from memory where the program was
// built with it (PAK2BMP_HAVE_PNG); elsewhere every PNG is refused with
// ReadFault::no_png_support.
//
// A paletted PNG (1, 2, 4 or 8 bits) gives its indices and palette, the
// alpha of a tRNS chunk in the entries it covers. Grey (1 to 16 bits), grey
// with alpha, RGB and RGBA (8 or 16 bits) give RGBA pixels: grey is spread
// to the three colours, a tRNS colour becomes alpha 0, a missing alpha is
// 255, and 16-bit channels are scaled to 8 bits (v * 255 / 65535, rounded).
// No gamma or colour-space correction is applied. Interlaced files are read
// whole.

#include "imaging/image_read.hpp"

namespace pak2bmp {

// Whether this build can read PNG files.
bool png_read_available();

ReadResult read_png(Bytes file, const ReadLimits& limits);

}  // namespace pak2bmp

#pragma once
// The PNG writer: an 8-bit paletted PNG (colour type 3) with the same 256
// palette entries as the BMP (each 5-bit component becomes 8 x c) and the
// same pixels, top row first. Written through libpng where the program was
// built with it (PAK2BMP_HAVE_PNG); elsewhere png_available() is false and
// nothing is written.

#include "base/byte_sink.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

// Whether this build can write PNG files.
bool png_available();

// Writes the whole PNG file to `out`. With `transparent`, a tRNS chunk makes
// colour index 0 fully transparent (all other entries stay opaque); without
// it no tRNS chunk is written. Returns false when the picture is not
// consistent (width or height not positive, pixels shorter than
// width x height), when a write failed, or when PNG is not available.
// Throws std::bad_alloc when libpng or zlib runs out of memory.
[[nodiscard]] bool write_png(ByteSink& out, const Picture& picture, bool transparent);

}  // namespace pak2bmp

#pragma once
// The BMP reader. It takes what editors write for the pictures of this
// program:
// - 1, 4 and 8 bits per pixel with a palette of 1 to 2^bits entries (the
//   colours-used field; 0 means all), uncompressed;
// - 24 bits per pixel (blue, green, red), uncompressed;
// - 32 bits per pixel, uncompressed (blue, green, red, unused: opaque) or
//   with bit fields whose red, green and blue masks are whole bytes, and an
//   alpha mask of a whole byte or none;
// - the 40-byte information header and the later ones of 52, 56, 108 and 124
//   bytes; a positive height stores the rows bottom-up, a negative one
//   top-down.
// Compressed rows (RLE) and 16 bits per pixel are refused as unsupported.

#include "imaging/image_read.hpp"

namespace pak2bmp {

ReadResult read_bmp(Bytes file, const ReadLimits& limits);

}  // namespace pak2bmp

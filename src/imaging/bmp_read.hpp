#pragma once
// The BMP reader. It takes what editors write for the pictures of this
// program:
// - 1, 4 and 8 bits per pixel with a palette of 1 to 2^bits entries (the
//   colours-used field; 0 means all), uncompressed, and 8 and 4 bits
//   run-length coded (RLE8, RLE4: what ImageMagick writes for a paletted
//   BMP3 file of a large picture);
// - 16 bits per pixel, 5-5-5 without bit fields, and 16 and 32 bits with bit
//   fields: red, green and blue masks that are runs of bits and do not
//   overlap, and an alpha mask or none (the later headers hold it);
// - 24 bits per pixel (blue, green, red), uncompressed;
// - 32 bits per pixel uncompressed (blue, green, red, unused: opaque);
// - the 12-byte core header (16-bit sides, three-byte palette entries), the
//   40-byte information header and the later ones of 52, 56, 108 (version
//   4) and 124 bytes (version 5); a positive height stores the rows
//   bottom-up, a negative one top-down.
// Channels narrower than 8 bits are widened as the archive's colours are
// shown (8 x c); alpha is scaled to 0-255. Other compressions (JPEG, PNG
// inside a BMP, Huffman) are refused as unsupported.

#include "imaging/image_read.hpp"

namespace pak2bmp {

ReadResult read_bmp(Bytes file, const ReadLimits& limits);

}  // namespace pak2bmp

#pragma once
// Pictures read back from files an image editor wrote: BMP and PNG. The
// readers are pure functions over the file's bytes. Edited files are outside
// input, so every size is checked before it is used, arithmetic is done in
// 64 bits with the bounds tested by subtraction, and the caller states the
// largest picture it will take.
//
// A paletted file gives its pixel indices and its palette as stored (1 to 256
// entries); every other file gives RGBA pixels. Rows come top row first.

#include <cstdint>
#include <string>
#include <vector>

#include "base/fields.hpp"

namespace pak2bmp {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class ImageKind {
  indexed,  // pixels: one palette index per pixel
  rgba,     // pixels: four bytes per pixel, red, green, blue, alpha
};

struct DecodedImage {
  ImageKind kind = ImageKind::indexed;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<Rgba> palette;  // indexed only
};

enum class ReadFault {
  none,
  unknown_format,        // neither a BMP nor a PNG signature
  truncated,             // the file ends inside a header, the palette or the pixels
  bad_header,            // a header field holds an impossible value (value: the field's)
  unsupported,           // a valid file of a kind these readers do not take (value: what)
  too_large,             // more pixels than the caller's limit (value: the pixel count)
  bad_palette,           // more palette entries than the bit depth allows, or none (value: count)
  index_beyond_palette,  // a pixel uses an index the palette lacks (value: the index; x, y)
  corrupt,               // the compressed data is damaged (detail: the decoder's words)
  no_png_support,        // this build has no PNG reader
  out_of_memory,
};

// What cannot be read, and where. Carries no file name: the caller adds it.
struct ReadError {
  ReadFault fault = ReadFault::none;
  std::uint64_t value = 0;
  std::int32_t x = -1, y = -1;
  std::string detail;
};

struct ReadResult {
  DecodedImage image;
  ReadError error;
  bool ok() const { return error.fault == ReadFault::none; }
};

struct ReadLimits {
  std::uint64_t max_pixels = 0;  // width x height may not exceed it
};

// The file's kind from its first bytes.
bool looks_like_bmp(Bytes file);
bool looks_like_png(Bytes file);

// BMP (see bmp_read.hpp) or PNG (png_read.hpp), by the file's signature.
ReadResult read_image(Bytes file, const ReadLimits& limits);

// For tests and the fuzz target: a result that holds only the error.
ReadResult read_failure(ReadFault fault, std::uint64_t value = 0);

}  // namespace pak2bmp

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
#include <functional>
#include <string>
#include <utility>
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
  size_refused,          // a size the caller does not take (width, height: the header's)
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
  std::int32_t width = 0, height = 0;  // size_refused
  std::string detail;
};

struct ReadResult {
  DecodedImage image;
  ReadError error;
  bool ok() const { return error.fault == ReadFault::none; }
};

// What the caller takes, checked from the file's header before a pixel is
// read or inflated: a file the caller would refuse for its size costs no
// more than its header.
struct ReadLimits {
  // Any size within `max_pixels`, or those of them `accepts_size` takes
  // (asked once, with a width and a height from 1 to 2^31 - 1; it must not
  // throw).
  explicit ReadLimits(std::uint64_t max_pixels,
                      std::function<bool(std::int32_t width, std::int32_t height)> accepts_size = {})
      : max_pixels(max_pixels), accepts_size(std::move(accepts_size)) {}

  // Exactly `width` x `height`, within `max_pixels`.
  static ReadLimits exactly(std::uint64_t max_pixels, std::int32_t width, std::int32_t height) {
    return ReadLimits(max_pixels, [width, height](std::int32_t w, std::int32_t h) { return w == width && h == height; });
  }

  std::uint64_t max_pixels;  // width x height may not exceed it
  std::function<bool(std::int32_t width, std::int32_t height)> accepts_size;  // empty: every size
};

// The size check: too_large or size_refused, or none when the limits take a
// picture of `width` x `height` (both at least 1).
ReadError check_size(std::uint64_t width, std::uint64_t height, const ReadLimits& limits);

// The file's kind from its first bytes.
bool looks_like_bmp(Bytes file);
bool looks_like_png(Bytes file);

// BMP (see bmp_read.hpp) or PNG (png_read.hpp), by the file's signature.
ReadResult read_image(Bytes file, const ReadLimits& limits);

// For tests and the fuzz target: a result that holds only the error.
ReadResult read_failure(ReadFault fault, std::uint64_t value = 0);

}  // namespace pak2bmp

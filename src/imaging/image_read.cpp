/*
 * Picks the BMP or PNG reader from a file's leading bytes and returns that reader's result
 * unchanged. read_png also uses the size check, before it takes memory for pixels.
 */
#include "imaging/image_read.hpp"

#include "imaging/bmp_read.hpp"
#include "imaging/png_read.hpp"

namespace pak2bmp {

bool looks_like_bmp(Bytes file) { return file.size() >= 2 && file[0] == 'B' && file[1] == 'M'; }

bool looks_like_png(Bytes file) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Must precede the loop, which reads eight bytes by index.
  if (file.size() < sizeof kSignature) return false;
  for (std::size_t i = 0; i < sizeof kSignature; ++i) {
    if (file[i] != kSignature[i]) return false;
  }
  return true;
}

ReadError check_size(std::uint64_t width, std::uint64_t height, const ReadLimits& limits) {
  ReadError e;
  // With sides up to 2^31 - 1 the product stays below 2^62 and cannot wrap: 70000 x 70000 gives
  // 4900000000. A picture over the limit never reaches accepts_size.
  if (width * height > limits.max_pixels) {
    e.fault = ReadFault::too_large;
    e.value = width * height;
  } else if (limits.accepts_size &&
             !limits.accepts_size(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height))) {
    e.fault = ReadFault::size_refused;
    e.width = static_cast<std::int32_t>(width);
    e.height = static_cast<std::int32_t>(height);
  }
  return e;
}

ReadResult read_image(Bytes file, const ReadLimits& limits) {
  if (looks_like_bmp(file)) return read_bmp(file, limits);
  if (looks_like_png(file)) return read_png(file, limits);
  return read_failure(ReadFault::unknown_format);
}

// The image stays empty, 0 x 0.
ReadResult read_failure(ReadFault fault, std::uint64_t value) {
  ReadResult r;
  r.error.fault = fault;
  r.error.value = value;
  return r;
}

}  // namespace pak2bmp

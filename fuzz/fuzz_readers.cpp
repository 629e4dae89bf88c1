// Fuzz target: the readers of edited pictures, BMP and PNG, on arbitrary
// bytes, with a limit on the pixels alone and with a rule on the size too.
// Every result must be consistent: a picture of at least one pixel
// within the limit, exactly as many pixel bytes as its size calls for, a
// palette of 1 to 256 entries that every index lies inside, and an error
// that names a fault. The address sanitizer catches any read outside the
// input; libpng's jumps out of an error must leave nothing allocated.

#include "fuzz_support.hpp"
#include "imaging/image_read.hpp"

namespace {

using namespace pak2bmp;
using fuzz::check;

// The largest picture the program makes is 512 x 512 or a 256-wide sheet of
// up to 1,197 rows; the repack takes at most the canvas' 307,200 pixels.
const ReadLimits kLimits{307200};
// The same with a rule on the size, checked from the header: sides of a
// multiple of 8.
bool sides_of_eight(std::int32_t w, std::int32_t h) { return w % 8 == 0 && h % 8 == 0; }
const ReadLimits kSidesOfEight{307200, sides_of_eight};

void check_result(const ReadResult& r, const ReadLimits& limits) {
  if (r.error.fault == ReadFault::size_refused) {
    check(limits.accepts_size && r.error.width > 0 && r.error.height > 0 &&
              !limits.accepts_size(r.error.width, r.error.height),
          "a size refused that the rule takes");
  }
  if (!r.ok()) {
    check(r.image.pixels.empty() || r.error.fault == ReadFault::index_beyond_palette,
          "a failed read kept pixels");
    return;
  }
  if (limits.accepts_size) check(limits.accepts_size(r.image.width, r.image.height), "a size read that the rule refuses");
  const DecodedImage& im = r.image;
  check(im.width > 0 && im.height > 0, "a picture without pixels");
  const std::uint64_t n = std::uint64_t(im.width) * std::uint64_t(im.height);
  check(n <= limits.max_pixels, "a picture beyond the limit");
  if (im.kind == ImageKind::indexed) {
    check(im.pixels.size() == n, "indexed pixels of the wrong count");
    check(!im.palette.empty() && im.palette.size() <= 256, "a palette of 0 or more than 256 entries");
    for (const std::uint8_t v : im.pixels) check(v < im.palette.size(), "an index beyond the palette");
  } else {
    check(im.pixels.size() == 4 * n, "RGBA pixels of the wrong count");
    check(im.palette.empty(), "an RGBA picture with a palette");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes file(data, size);
  check_result(read_image(file, kLimits), kLimits);
  check_result(read_image(file, kSidesOfEight), kSidesOfEight);
  return 0;
}

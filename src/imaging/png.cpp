#include "imaging/png.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "imaging/bmp.hpp"

#ifdef PAK2BMP_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

namespace pak2bmp {

#ifdef PAK2BMP_HAVE_PNG

namespace {

// Where libpng's output goes. A failed write is remembered and the rest of
// the output dropped; the file is then not committed. Every allocation of
// libpng and of its zlib stream comes through allocate() below, so that
// running out of memory is told apart from a failed write.
struct PngTarget {
  ByteSink* sink = nullptr;
  bool failed = false;
  bool out_of_memory = false;
};

png_voidp allocate(png_structp png, png_alloc_size_t size) {
  png_voidp p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) static_cast<PngTarget*>(png_get_mem_ptr(png))->out_of_memory = true;
  return p;
}

void release(png_structp, png_voidp p) { std::free(p); }

void write_to_target(png_structp png, png_bytep data, std::size_t length) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  if (target->failed) return;
  if (!target->sink->write(Bytes(data, length))) target->failed = true;
}

void flush_target(png_structp) {}

// libpng reports its errors by a jump back to the setjmp in encode(); its
// messages are not printed, the writer's false result says enough.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// The libpng calls, kept apart from every object with a destructor: libpng
// leaves this function by longjmp on an error, which must not skip any.
bool encode(PngTarget& target, const Picture& picture, const png_color* plte, bool transparent) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning,
                                              &target, allocate, release);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &target, write_to_target, flush_target);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, plte, 256);
  // Settings for palette pictures, measured on the large sample set
  // (docs/performance.md): the rows unfiltered (a filter works on the
  // differences of neighbouring values, which for colour indices mean
  // nothing; trying every filter gave 20 % smaller files there only because
  // its pictures are gradients of indices, at twice the time), zlib at level
  // 6 with its default strategy (level 9 took twice the time for 1 % less;
  // levels 1 to 3 were faster and a third larger; run-length coding was five
  // times larger). Spelt out, though they are libpng's own defaults for such
  // pictures, so that the bytes do not move with the library's choice.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  if (transparent) {
    // One alpha value: entry 0 fully transparent; the entries after it are
    // opaque, as PNG defines for entries a tRNS chunk does not reach.
    const png_byte alpha[1] = {0};
    png_set_tRNS(png, info, alpha, 1, nullptr);
  }
  png_write_info(png, info);
  const auto width = static_cast<std::size_t>(picture.width);
  for (std::size_t r = 0; r < static_cast<std::size_t>(picture.height); ++r) {
    png_write_row(png, picture.pixels.subspan(r * width, width).data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool png_available() { return true; }

bool write_png(ByteSink& out, const Picture& picture, bool transparent) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  const std::uint64_t n = std::uint64_t(picture.width) * std::uint64_t(picture.height);
  if (picture.pixels.size() < n) return false;

  std::array<png_color, kColourWords> plte{};
  for (std::size_t i = 0; i < plte.size(); ++i) {
    const auto bgr0 = bmp_palette_entry(colour_word(picture.palette, i));
    plte[i] = png_color{bgr0[2], bgr0[1], bgr0[0]};
  }
  PngTarget target{&out, false, false};
  const bool encoded = encode(target, picture, plte.data(), transparent);
  if (target.out_of_memory) throw std::bad_alloc();
  return encoded && !target.failed;
}

#else

bool png_available() { return false; }

bool write_png(ByteSink&, const Picture&, bool) { return false; }

#endif

}  // namespace pak2bmp

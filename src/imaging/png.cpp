#include "imaging/png.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "imaging/bmp.hpp"

#ifdef PAK2BMP_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif
#ifdef PAK2BMP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace pak2bmp {

#ifdef PAK2BMP_HAVE_PNG

namespace {

// Where libpng's output goes. A failed write is remembered and the rest of
// the output dropped; the file is then not committed. Every allocation of
// libpng (and of its zlib stream, where libpng compresses) comes through
// allocate() below, and a sink that runs out of memory is caught in
// write_to_target(), so that running out of memory is told apart from a
// failed write.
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

// Called from inside libpng, so nothing may leave it by an exception.
void write_to_target(png_structp png, png_bytep data, std::size_t length) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  if (target->failed) return;
  bool written = false;
  try {
    written = target->sink->write(Bytes(data, length));
  } catch (const std::bad_alloc&) {
    target->out_of_memory = true;
  }
  if (!written) target->failed = true;
}

void flush_target(png_structp) {}

// libpng reports its errors by a jump back to the setjmp in encode(); its
// messages are not printed, the writer's false result says enough.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// The picture's header chunks: IHDR, PLTE and, with `transparent`, tRNS.
void describe(png_structp png, png_infop info, const Picture& picture, const png_color* plte, bool transparent) {
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, plte, 256);
  if (transparent) {
    // One alpha value: entry 0 fully transparent; the entries after it are
    // opaque, as PNG defines for entries a tRNS chunk does not reach.
    const png_byte alpha[1] = {0};
    png_set_tRNS(png, info, alpha, 1, nullptr);
  }
}

#ifdef PAK2BMP_HAVE_LIBDEFLATE

// The image data: each row behind its filter byte, filtered with one filter
// for the whole picture, and compressed by libdeflate into one zlib stream,
// which goes into one IDAT chunk; libpng writes the chunks around it
// (decision 242; the figures in docs/performance.md, PNG settings).
//
// The level follows the filter. Filtered rows are compressed at the fastest
// level (1): where a filter helps, it has gained more than any level would.
// Unfiltered rows at level 6, at which libdeflate gives no more bytes than
// zlib's level 6, which wrote every picture before.
//
// The filter (none, sub or Paeth) is chosen per picture by trial: every
// eighth band of 8 rows is filtered each way and compressed at level 1, and
// the filter whose sample comes out smallest is taken (none where it ties;
// a close win is checked against level 6, below). A filter predicts each byte from its neighbours, which
// helps where neighbouring colour indices are neighbouring colours, as in
// pictures whose palette runs in ramps (on the noisy sample set sub takes
// a third off the bytes the same level leaves unfiltered), and hurts where
// they are not (the same pictures with their palette shuffled: a sixth
// more); the trial sees which. On the noisy and the large sample sets it
// comes within 0.2 % of compressing every picture each way and keeping the
// smallest.
constexpr int kFilteredLevel = 1;
constexpr int kUnfilteredLevel = 6;

// PNG filter types. Up (2) and average (3) are not tried: on the sample
// sets they were the best for few pictures and never by much.
enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kPaeth = 4 };
constexpr FilterType kFilters[] = {kNone, kSub, kPaeth};

constexpr int kBandRows = 8;
constexpr int kBandStep = 8;  // every eighth band is sampled

// Row filters, in stretches of 16 bytes that the compiler turns into vector
// code (the row itself is read, not the filtered bytes, so nothing depends
// on the byte before), then byte by byte for what is left. `row` and `up`
// point at byte x of the row and of the row above; the byte before each is
// read.
template <int N>
void sub_bytes(const std::uint8_t* __restrict row, std::uint8_t* __restrict out) {
  for (int k = 0; k < N; ++k) out[k] = static_cast<std::uint8_t>(row[k] - row[k - 1]);
}

// Paeth's predictor (the left, upper or upper-left byte, whichever is
// nearest to left + upper - upper-left; ties in that order) in 16-bit
// arithmetic without branches.
template <int N>
void paeth_bytes(const std::uint8_t* __restrict row, const std::uint8_t* __restrict up, std::uint8_t* __restrict out) {
  for (int k = 0; k < N; ++k) {
    const std::int16_t a = row[k - 1], b = up[k], c = up[k - 1];
    const auto da = static_cast<std::int16_t>(b - c), db = static_cast<std::int16_t>(a - c);
    const auto pa = static_cast<std::int16_t>(da < 0 ? -da : da);
    const auto pb = static_cast<std::int16_t>(db < 0 ? -db : db);
    const auto dc = static_cast<std::int16_t>(da + db);
    const auto pc = static_cast<std::int16_t>(dc < 0 ? -dc : dc);
    const std::int16_t b_or_c = pb <= pc ? b : c;
    const std::int16_t predicted = pa <= pb && pa <= pc ? a : b_or_c;
    out[k] = static_cast<std::uint8_t>(row[k] - predicted);
  }
}

// Row `y` of the picture filtered with `type` into out[0 .. width]: the
// filter byte, then the width filtered bytes. The row above the first is
// taken as zeros, as PNG defines: Paeth then predicts from the left alone,
// as sub does.
void filter_row(const Picture& picture, std::size_t y, FilterType type, std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(picture.width);
  const std::uint8_t* row = picture.pixels.data() + y * w;
  const std::uint8_t* up = y > 0 ? row - w : nullptr;
  out[0] = type;
  std::uint8_t* o = out + 1;
  if (type == kNone) {
    std::copy(row, row + w, o);
    return;
  }
  std::size_t x = 1;
  if (type == kSub || up == nullptr) {
    o[0] = row[0];
    for (; x + 16 <= w; x += 16) sub_bytes<16>(row + x, o + x);
    for (; x < w; ++x) sub_bytes<1>(row + x, o + x);
  } else {
    o[0] = static_cast<std::uint8_t>(row[0] - up[0]);
    for (; x + 16 <= w; x += 16) paeth_bytes<16>(row + x, up + x, o + x);
    for (; x < w; ++x) paeth_bytes<1>(row + x, up + x, o + x);
  }
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Throws std::bad_alloc when it cannot be made. Made for each picture:
// keeping one per thread saved nothing measurable in whole runs.
Compressor compressor(int level) {
  Compressor c(libdeflate_alloc_compressor(level));
  if (!c) throw std::bad_alloc();
  return c;
}

// The trial's rows of the picture (the first 8 of every 64), filtered with
// `type`, one after another.
void sample_rows(const Picture& picture, FilterType type, std::vector<std::uint8_t>& sample) {
  const auto w = static_cast<std::size_t>(picture.width);
  const auto h = static_cast<std::size_t>(picture.height);
  std::size_t rows = 0;
  for (std::size_t y = 0; y < h; ++y) rows += (y / kBandRows) % kBandStep == 0;
  sample.resize(rows * (w + 1));
  std::uint8_t* at = sample.data();
  for (std::size_t y = 0; y < h; ++y) {
    if ((y / kBandRows) % kBandStep != 0) continue;
    filter_row(picture, y, type, at);
    at += w + 1;
  }
}

std::size_t deflated_size(libdeflate_compressor* c, const std::vector<std::uint8_t>& in,
                          std::vector<std::uint8_t>& scratch) {
  scratch.resize(libdeflate_deflate_compress_bound(c, in.size()));
  return libdeflate_deflate_compress(c, in.data(), in.size(), scratch.data(), scratch.size());
}

// The zlib stream of the picture's image data. Throws std::bad_alloc.
std::vector<std::uint8_t> image_data(const Picture& picture) {
  const auto w = static_cast<std::size_t>(picture.width);
  const auto h = static_cast<std::size_t>(picture.height);
  const Compressor filtered = compressor(kFilteredLevel);
  std::vector<std::uint8_t> sample, scratch;
  FilterType type = kNone;
  std::size_t least = 0, unfiltered = 0;
  for (const FilterType t : kFilters) {
    sample_rows(picture, t, sample);
    const std::size_t n = deflated_size(filtered.get(), sample, scratch);
    if (t == kNone) unfiltered = n;
    if (t == kNone || n < least) {
      least = n;
      type = t;
    }
  }
  // Level 6 takes up to a quarter off what level 1 leaves of unfiltered
  // rows (flat pictures most): a filter that won by less is held against
  // the unfiltered sample at level 6.
  Compressor slow;
  if (type != kNone && 4 * least >= 3 * unfiltered) {
    slow = compressor(kUnfilteredLevel);
    sample_rows(picture, kNone, sample);
    if (deflated_size(slow.get(), sample, scratch) <= least) type = kNone;
  }
  if (type == kNone && !slow) slow = compressor(kUnfilteredLevel);
  std::vector<std::uint8_t>().swap(sample);
  std::vector<std::uint8_t>().swap(scratch);

  std::vector<std::uint8_t> rows(h * (w + 1));
  for (std::size_t y = 0; y < h; ++y) filter_row(picture, y, type, rows.data() + y * (w + 1));
  libdeflate_compressor* c = type == kNone ? slow.get() : filtered.get();
  std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(c, rows.size()));
  stream.resize(libdeflate_zlib_compress(c, rows.data(), rows.size(), stream.data(), stream.size()));
  return stream;
}

#endif

// The libpng calls, kept apart from every object with a destructor: libpng
// leaves this function by longjmp on an error, which must not skip any.
// With libdeflate, `idat` holds the rows filtered and compressed above and
// goes out as one IDAT chunk. Without it, libpng filters and compresses the
// rows through zlib: rows unfiltered, zlib at level 6 with its default
// strategy (libpng's own defaults for palette pictures, spelt out so that the
// bytes do not move with the library's choice).
bool encode(PngTarget& target, const Picture& picture, const png_color* plte, bool transparent,
            [[maybe_unused]] const std::vector<std::uint8_t>& idat) {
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
  describe(png, info, picture, plte, transparent);
#ifdef PAK2BMP_HAVE_LIBDEFLATE
  png_write_info(png, info);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat.data(), idat.size());
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
#else
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_write_info(png, info);
  const auto width = static_cast<std::size_t>(picture.width);
  for (std::size_t r = 0; r < static_cast<std::size_t>(picture.height); ++r) {
    png_write_row(png, picture.pixels.subspan(r * width, width).data());
  }
  png_write_end(png, nullptr);
#endif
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
#ifdef PAK2BMP_HAVE_LIBDEFLATE
  const std::vector<std::uint8_t> idat = image_data(picture);
  if (idat.empty()) return false;
#else
  const std::vector<std::uint8_t> idat;
#endif
  const bool encoded = encode(target, picture, plte.data(), transparent, idat);
  if (target.out_of_memory) throw std::bad_alloc();
  return encoded && !target.failed;
}

#else

bool png_available() { return false; }

bool write_png(ByteSink&, const Picture&, bool) { return false; }

#endif

}  // namespace pak2bmp

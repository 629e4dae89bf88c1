#include "imaging/png_read.hpp"

#include <cstring>
#include <new>

#ifdef PAK2BMP_HAVE_PNG
#include <png.h>
#endif

namespace pak2bmp {

#ifdef PAK2BMP_HAVE_PNG

namespace {

// The reader is libpng's progressive one, given the whole file at once, so
// that the reading is driven from here: it stops at the last row (leaving
// libpng as an error does). (The
// sequential reader, having read the last row, inflates whatever the
// compressed stream still holds, to check its end: gigabytes of zeros after
// the rows took minutes.) Every ancillary chunk but tRNS is skipped unread:
// no text or colour profile is inflated. The size is checked from the
// header before libpng sees the file, and the pixels' memory is taken
// before it runs, so that the callbacks allocate nothing.

// Everything libpng's callbacks touch: plain data only, because libpng
// leaves them and the feeding by longjmp on an error, which must not skip
// a destructor.
struct PngInput {
  std::uint8_t* pixels = nullptr;  // width x height x channels, made by the caller
  std::size_t channels = 0;
  png_uint_32 width = 0, height = 0;  // as the header was read before libpng
  // Set by the callbacks.
  bool header_read = false;
  bool row_bytes_wrong = false;
  std::size_t row_bytes = 0;  // after the transformations
  int colour_type = 0;
  int palette_entries = 0;
  png_color palette[256] = {};
  png_byte alpha[256] = {};
  int last_pass = 0;  // the last pass that holds pixels (0 when not interlaced)
  bool done = false;     // every row is in
  bool end_seen = false;  // IEND came before every row did
  char message[160] = {};
};

PngInput& input_of(png_structp png) { return *static_cast<PngInput*>(png_get_progressive_ptr(png)); }

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  std::strncpy(in->message, message != nullptr ? message : "", sizeof in->message - 1);
  png_longjmp(png, 1);
}

// A warning is kept as the words for damage found later (damaged image
// data is one: libpng then skips to the end).
void on_warning(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  if (in->message[0] == '\0') std::strncpy(in->message, message != nullptr ? message : "", sizeof in->message - 1);
}

// Adam7's passes: first column and row, and their steps.
constexpr std::uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The last of Adam7's passes that holds a pixel of a picture of that size:
// libpng skips the passes that hold none.
int last_pass(png_uint_32 width, png_uint_32 height) {
  int last = 0;
  for (int p = 0; p < 7; ++p) {
    if (width > kPasses[p][0] && height > kPasses[p][1]) last = p;
  }
  return last;
}

// The chunks before the image data are read: the palette is kept and the
// transformations are set (indices one per byte for a paletted file, 8-bit
// RGBA for every other one).
void on_header(png_structp png, png_infop info) {
  PngInput& in = input_of(png);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &in.colour_type, &interlace, nullptr, nullptr);
  if (width != in.width || height != in.height || in.pixels == nullptr) png_error(png, "a header other than the one first read");
  if (in.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) == 0 || entries <= 0 || entries > 256) {
      png_error(png, "a paletted file without a usable palette");
    }
    in.palette_entries = entries;
    for (int i = 0; i < entries; ++i) {
      in.palette[i] = plte[i];
      in.alpha[i] = 255;
    }
    png_bytep trans = nullptr;
    int trans_count = 0;
    if (png_get_tRNS(png, info, &trans, &trans_count, nullptr) != 0 && trans != nullptr) {
      for (int i = 0; i < trans_count && i < entries; ++i) in.alpha[i] = trans[i];
    }
    if (bit_depth < 8) png_set_packing(png);
  } else {
    png_set_expand(png);  // grey below 8 bits to 8, a tRNS colour to alpha
#ifdef PNG_READ_SCALE_16_TO_8_SUPPORTED
    png_set_scale_16(png);
#else
    png_set_strip_16(png);
#endif
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  in.row_bytes = png_get_rowbytes(png, info);
  in.header_read = true;
  if (in.row_bytes != std::size_t{width} * in.channels) {
    in.row_bytes_wrong = true;
    png_error(png, "row length after the transformations");
  }
  in.last_pass = interlace != PNG_INTERLACE_NONE ? last_pass(width, height) : 0;
}

// A row of the picture, in each pass of an interlaced one (every row of
// the picture, in order, without data where the pass has none): combined
// into its place. Once the last row of the last pass is in, nothing more of
// the file is read.
void on_row(png_structp png, png_bytep row, png_uint_32 y, int pass) {
  PngInput& in = input_of(png);
  if (y >= in.height || in.done) return;
  if (row != nullptr) png_progressive_combine_row(png, in.pixels + std::size_t{y} * in.row_bytes, row);
  if (pass == in.last_pass && y == in.height - 1) {
    // Out of libpng at once, as an error would leave it: nothing after the
    // row is looked at.
    in.done = true;
    png_longjmp(png, 1);
  }
}

void on_end(png_structp png, png_infop) {
  PngInput& in = input_of(png);
  if (!in.done) in.end_seen = true;
}

// Gives libpng the whole file; false when it left by longjmp (an error, or
// the last row read). No object with a destructor lives here.
bool feed(png_structp png, png_infop info, Bytes file) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_process_data(png, info, const_cast<png_bytep>(file.data()), file.size());
  return true;
}

// Frees libpng's structures however the reading ended.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

std::uint32_t be32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

bool png_read_available() { return true; }

ReadResult read_png(Bytes file, const ReadLimits& limits) {
  if (!looks_like_png(file)) return read_failure(ReadFault::unknown_format);
  PngInput in;
  ReadResult result;
  DecodedImage& image = result.image;
  // The header chunk comes first: its size is checked, and the pixels'
  // memory taken, before anything else is read. A header that is not
  // there whole, or holds a size PNG does not allow, is left to libpng to
  // refuse.
  if (has_bytes(file, 8, 25) && be32(file, 8) == 13 && std::memcmp(file.data() + 12, "IHDR", 4) == 0) {
    const std::uint32_t w = be32(file, 16), h = be32(file, 20);
    if (w >= 1 && h >= 1 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF) {
      ReadError sized = check_size(w, h, limits);
      if (sized.fault != ReadFault::none) {
        result.error = std::move(sized);
        return result;
      }
      in.width = w;
      in.height = h;
      in.channels = file[25] == PNG_COLOR_TYPE_PALETTE ? 1 : 4;
      try {
        image.pixels.resize(std::size_t{w} * h * in.channels);
      } catch (const std::bad_alloc&) {
        return read_failure(ReadFault::out_of_memory);
      }
      in.pixels = image.pixels.data();
    }
  }

  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, on_error, on_warning);
  if (reader.png == nullptr) return read_failure(ReadFault::out_of_memory);
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) return read_failure(ReadFault::out_of_memory);
  // Every chunk but the header, the palette, tRNS, the image data and the
  // end is skipped unread (nothing is inflated), and so are unknown ones.
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_progressive_read_fn(reader.png, &in, on_header, on_row, on_end);

  const bool fed = feed(reader.png, reader.info, file) || in.done;
  if (in.row_bytes_wrong) {
    ReadResult r = read_failure(ReadFault::bad_header, in.row_bytes);
    r.error.detail = "row length after the transformations";
    return r;
  }
  if (!fed || (!in.done && in.end_seen)) {
    ReadResult r = read_failure(ReadFault::corrupt);
    r.error.detail = in.message;
    return r;
  }
  if (!in.done) return read_failure(ReadFault::truncated);

  image.kind = in.channels == 1 ? ImageKind::indexed : ImageKind::rgba;
  image.width = static_cast<std::int32_t>(in.width);
  image.height = static_cast<std::int32_t>(in.height);
  if (image.kind == ImageKind::indexed) {
    image.palette.resize(static_cast<std::size_t>(in.palette_entries));
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      image.palette[i] = Rgba{in.palette[i].red, in.palette[i].green, in.palette[i].blue, in.alpha[i]};
    }
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      if (image.pixels[i] >= image.palette.size()) {
        ReadResult r = read_failure(ReadFault::index_beyond_palette, image.pixels[i]);
        r.error.x = static_cast<std::int32_t>(i % in.width);
        r.error.y = static_cast<std::int32_t>(i / in.width);
        return r;
      }
    }
  }
  return result;
}

#else

bool png_read_available() { return false; }

ReadResult read_png(Bytes file, const ReadLimits&) {
  if (!looks_like_png(file)) return read_failure(ReadFault::unknown_format);
  return read_failure(ReadFault::no_png_support);
}

#endif

}  // namespace pak2bmp

#include "imaging/png_read.hpp"

#include <cstring>
#include <new>

#ifdef PAK2BMP_HAVE_PNG
#include <png.h>
#endif

namespace pak2bmp {

#ifdef PAK2BMP_HAVE_PNG

namespace {

// Everything libpng's callbacks touch, and everything the two reading steps
// hand back: plain data only, because libpng leaves those steps by longjmp
// on an error, which must not skip a destructor.
struct PngInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool ran_out = false;
  char message[160] = {};
};

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int colour_type = 0;
  bool paletted = false;
  int palette_entries = 0;
  png_color palette[256] = {};
  png_byte alpha[256] = {};
  std::size_t row_bytes = 0;
};

void read_from_memory(png_structp png, png_bytep out, std::size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (in->size - in->pos < length) {
    in->ran_out = true;
    png_error(png, "the file ends early");
  }
  std::memcpy(out, in->data + in->pos, length);
  in->pos += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  std::strncpy(in->message, message != nullptr ? message : "", sizeof in->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Reads the chunks before the image data and sets up the transformations:
// indices one per byte for a paletted file, 8-bit RGBA for all others.
// No object with a destructor lives here.
bool read_header(png_structp png, png_infop info, std::uint64_t max_pixels, PngHeader& h, bool& too_large) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int bit_depth = 0, interlace = 0;
  png_get_IHDR(png, info, &h.width, &h.height, &bit_depth, &h.colour_type, &interlace, nullptr, nullptr);
  if (std::uint64_t{h.width} * h.height > max_pixels) {
    too_large = true;
    return false;
  }
  h.paletted = h.colour_type == PNG_COLOR_TYPE_PALETTE;
  if (h.paletted) {
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) == 0 || entries <= 0 || entries > 256) {
      png_error(png, "a paletted file without a usable palette");
    }
    h.palette_entries = entries;
    for (int i = 0; i < entries; ++i) {
      h.palette[i] = plte[i];
      h.alpha[i] = 255;
    }
    png_bytep trans = nullptr;
    int trans_count = 0;
    if (png_get_tRNS(png, info, &trans, &trans_count, nullptr) != 0 && trans != nullptr) {
      for (int i = 0; i < trans_count && i < entries; ++i) h.alpha[i] = trans[i];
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
  h.row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Reads the image data into the rows the caller made. No object with a
// destructor lives here.
bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Frees libpng's structures however the reading ended.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

ReadResult png_failure(const PngInput& in) {
  ReadResult r = read_failure(in.ran_out ? ReadFault::truncated : ReadFault::corrupt);
  r.error.detail = in.message;
  return r;
}

}  // namespace

bool png_read_available() { return true; }

ReadResult read_png(Bytes file, const ReadLimits& limits) {
  if (!looks_like_png(file)) return read_failure(ReadFault::unknown_format);
  PngInput in;
  in.data = file.data();
  in.size = file.size();
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, on_error, on_warning);
  if (reader.png == nullptr) return read_failure(ReadFault::out_of_memory);
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) return read_failure(ReadFault::out_of_memory);
  png_set_read_fn(reader.png, &in, read_from_memory);
  // Chunks the reader has no use for are skipped unread.
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);

  PngHeader h;
  bool too_large = false;
  if (!read_header(reader.png, reader.info, limits.max_pixels, h, too_large)) {
    if (too_large) return read_failure(ReadFault::too_large, std::uint64_t{h.width} * h.height);
    return png_failure(in);
  }
  const std::size_t channels = h.paletted ? 1 : 4;
  if (h.width == 0 || h.height == 0 || h.row_bytes != std::size_t{h.width} * channels) {
    ReadResult r = read_failure(ReadFault::bad_header, h.row_bytes);
    r.error.detail = "row length after the transformations";
    return r;
  }

  ReadResult result;
  DecodedImage& image = result.image;
  image.kind = h.paletted ? ImageKind::indexed : ImageKind::rgba;
  image.width = static_cast<std::int32_t>(h.width);
  image.height = static_cast<std::int32_t>(h.height);
  std::vector<png_bytep> rows;
  try {
    image.pixels.resize(std::size_t{h.width} * h.height * channels);
    rows.resize(h.height);
  } catch (const std::bad_alloc&) {
    return read_failure(ReadFault::out_of_memory);
  }
  for (std::size_t y = 0; y < h.height; ++y) rows[y] = image.pixels.data() + y * h.row_bytes;
  if (!read_rows(reader.png, rows.data())) return png_failure(in);

  if (h.paletted) {
    image.palette.resize(static_cast<std::size_t>(h.palette_entries));
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
      image.palette[i] = Rgba{h.palette[i].red, h.palette[i].green, h.palette[i].blue, h.alpha[i]};
    }
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      if (image.pixels[i] >= image.palette.size()) {
        ReadResult r = read_failure(ReadFault::index_beyond_palette, image.pixels[i]);
        r.error.x = static_cast<std::int32_t>(i % h.width);
        r.error.y = static_cast<std::int32_t>(i / h.width);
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

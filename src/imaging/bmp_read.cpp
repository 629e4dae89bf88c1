#include "imaging/bmp_read.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace pak2bmp {

namespace {

constexpr std::uint64_t kFileHeader = 14;
constexpr std::uint64_t kMasksAt = 54;  // right after a 40-byte header, or inside a later one

enum Compression : std::uint32_t { kRgb = 0, kBitfields = 3, kAlphaBitfields = 6 };

bool known_header_size(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Which byte of a 32-bit pixel a mask selects: 0 to 3, or -1 when the mask
// is not one whole byte.
int mask_byte(std::uint32_t mask) {
  for (int k = 0; k < 4; ++k) {
    if (mask == 0xFFu << (8 * k)) return k;
  }
  return -1;
}

struct Layout32 {
  int r = 2, g = 1, b = 0, a = -1;  // byte of each channel; a < 0: opaque
};

// How many bit-field masks a 32-bit file has at kMasksAt: none without
// bit fields, else red, green, blue and, in the later headers or with alpha
// bit fields, alpha.
std::uint64_t mask_count(std::uint32_t header_size, std::uint32_t compression) {
  if (compression == kRgb) return 0;
  return compression == kAlphaBitfields || header_size >= 56 ? 4 : 3;
}

// The channel bytes of a 32-bit file, or false when its masks are not
// whole, distinct bytes.
bool read_masks(Bytes file, std::uint32_t header_size, std::uint32_t compression, Layout32& out,
                ReadError& error) {
  const std::uint64_t count = mask_count(header_size, compression);
  if (count == 0) return true;
  const bool has_alpha = count == 4;
  if (!has_bytes(file, kMasksAt, 4 * count)) {
    error.fault = ReadFault::truncated;
    return false;
  }
  const std::uint32_t r = *le32(file, kMasksAt), g = *le32(file, kMasksAt + 4), b = *le32(file, kMasksAt + 8);
  const std::uint32_t a = has_alpha ? *le32(file, kMasksAt + 12) : 0;
  out.r = mask_byte(r);
  out.g = mask_byte(g);
  out.b = mask_byte(b);
  out.a = a == 0 ? -1 : mask_byte(a);
  const bool whole = out.r >= 0 && out.g >= 0 && out.b >= 0 && (a == 0 || out.a >= 0);
  const bool distinct = whole && out.r != out.g && out.r != out.b && out.g != out.b &&
                        (out.a < 0 || (out.a != out.r && out.a != out.g && out.a != out.b));
  if (!distinct) {
    error.fault = ReadFault::unsupported;
    error.value = compression;
    error.detail = "bit-field masks that are not whole bytes";
    return false;
  }
  return true;
}

}  // namespace

ReadResult read_bmp(Bytes file, const ReadLimits& limits) {
  ReadResult result;
  ReadError& error = result.error;
  const auto fail = [&](ReadFault fault, std::uint64_t value = 0, std::string detail = {}) {
    error.fault = fault;
    error.value = value;
    error.detail = std::move(detail);
    return std::move(result);
  };

  if (!has_bytes(file, 0, kFileHeader + 4)) return fail(ReadFault::truncated);
  if (file[0] != 'B' || file[1] != 'M') return fail(ReadFault::unknown_format);
  const std::uint32_t pixels_at = *le32(file, 10);
  const std::uint32_t header_size = *le32(file, 14);
  if (!known_header_size(header_size)) return fail(ReadFault::unsupported, header_size, "information header size");
  if (!has_bytes(file, kFileHeader, header_size)) return fail(ReadFault::truncated);

  const auto width = static_cast<std::int32_t>(*le32(file, 18));
  const auto raw_height = static_cast<std::int32_t>(*le32(file, 22));
  const std::uint32_t planes = *le16(file, 26);
  const std::uint32_t bits = *le16(file, 28);
  const std::uint32_t compression = *le32(file, 30);
  const std::uint32_t colours_used = *le32(file, 46);

  if (width <= 0) return fail(ReadFault::bad_header, static_cast<std::uint32_t>(width), "width");
  if (raw_height == 0 || raw_height == std::numeric_limits<std::int32_t>::min()) {
    return fail(ReadFault::bad_header, static_cast<std::uint32_t>(raw_height), "height");
  }
  if (planes != 1) return fail(ReadFault::bad_header, planes, "planes");
  const bool top_down = raw_height < 0;
  const std::int32_t height = top_down ? -raw_height : raw_height;
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  const std::uint64_t h = static_cast<std::uint64_t>(height);
  // Both are below 2^31, so the product cannot wrap. Checked before
  // anything else is read.
  if (ReadError sized = check_size(w, h, limits); sized.fault != ReadFault::none) {
    error = std::move(sized);
    return result;
  }

  const bool paletted = bits == 1 || bits == 4 || bits == 8;
  if (!paletted && bits != 24 && bits != 32) return fail(ReadFault::unsupported, bits, "bits per pixel");
  if ((paletted || bits == 24) && compression != kRgb) {
    return fail(ReadFault::unsupported, compression, "compression");
  }
  if (bits == 32 && compression != kRgb && compression != kBitfields && compression != kAlphaBitfields) {
    return fail(ReadFault::unsupported, compression, "compression");
  }
  Layout32 layout;
  if (bits == 32 && !read_masks(file, header_size, compression, layout, error)) return result;
  // Where the headers, the bit-field masks and the palette end: the pixels
  // may not begin before, or they would be read from those.
  std::uint64_t pixels_least = kFileHeader + header_size;
  if (bits == 32 && compression != kRgb) {
    pixels_least = std::max(pixels_least, kMasksAt + 4 * mask_count(header_size, compression));
  }

  DecodedImage& image = result.image;
  image.width = width;
  image.height = height;
  if (paletted) {
    const std::uint64_t most = std::uint64_t{1} << bits;
    const std::uint64_t entries = colours_used == 0 ? most : colours_used;
    if (entries > most) return fail(ReadFault::bad_palette, entries);
    const std::uint64_t palette_at = kFileHeader + header_size;
    if (!has_bytes(file, palette_at, 4 * entries)) return fail(ReadFault::truncated);
    pixels_least = palette_at + 4 * entries;
    try {
      image.palette.resize(entries);
    } catch (const std::bad_alloc&) {
      return fail(ReadFault::out_of_memory);
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = palette_at + 4 * i;
      image.palette[i] = Rgba{file[at + 2], file[at + 1], file[at], 255};
    }
  }

  if (pixels_at < pixels_least) return fail(ReadFault::bad_header, pixels_at, "pixel data offset");

  // Each stored row is padded to a multiple of 4 bytes; the last one may
  // lack its padding.
  const std::uint64_t row_bytes = (w * bits + 7) / 8;
  const std::uint64_t stride = (w * bits + 31) / 32 * 4;
  // The limit keeps the product small for any sane caller; the division
  // keeps it from wrapping for any other.
  if (h > 1 && stride > (std::numeric_limits<std::uint64_t>::max() - row_bytes) / (h - 1)) {
    return fail(ReadFault::too_large, w * h);
  }
  if (!has_bytes(file, pixels_at, stride * (h - 1) + row_bytes)) return fail(ReadFault::truncated);

  image.kind = paletted ? ImageKind::indexed : ImageKind::rgba;
  const std::uint64_t channels = paletted ? 1 : 4;
  try {
    image.pixels.resize(w * h * channels);
  } catch (const std::bad_alloc&) {
    return fail(ReadFault::out_of_memory);
  }
  const std::uint64_t entries = image.palette.size();
  for (std::uint64_t r = 0; r < h; ++r) {
    const Bytes row = file.subspan(pixels_at + stride * r, row_bytes);
    const std::uint64_t y = top_down ? r : h - 1 - r;
    std::uint8_t* out = image.pixels.data() + y * w * channels;
    if (bits == 8) {
      std::copy(row.begin(), row.end(), out);
      if (entries < 256) {
        for (std::uint64_t x = 0; x < w; ++x) {
          if (out[x] >= entries) {
            error.x = static_cast<std::int32_t>(x);
            error.y = static_cast<std::int32_t>(y);
            return fail(ReadFault::index_beyond_palette, out[x]);
          }
        }
      }
    } else if (paletted) {
      const unsigned per_byte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::uint64_t x = 0; x < w; ++x) {
        const unsigned shift = bits * (per_byte - 1 - static_cast<unsigned>(x % per_byte));
        const std::uint8_t index = static_cast<std::uint8_t>((row[x / per_byte] >> shift) & mask);
        if (index >= entries) {
          error.x = static_cast<std::int32_t>(x);
          error.y = static_cast<std::int32_t>(y);
          return fail(ReadFault::index_beyond_palette, index);
        }
        out[x] = index;
      }
    } else if (bits == 24) {
      for (std::uint64_t x = 0; x < w; ++x) {
        out[4 * x] = row[3 * x + 2];
        out[4 * x + 1] = row[3 * x + 1];
        out[4 * x + 2] = row[3 * x];
        out[4 * x + 3] = 255;
      }
    } else {
      for (std::uint64_t x = 0; x < w; ++x) {
        const Bytes px = row.subspan(4 * x, 4);
        out[4 * x] = px[static_cast<std::size_t>(layout.r)];
        out[4 * x + 1] = px[static_cast<std::size_t>(layout.g)];
        out[4 * x + 2] = px[static_cast<std::size_t>(layout.b)];
        out[4 * x + 3] = layout.a < 0 ? 255 : px[static_cast<std::size_t>(layout.a)];
      }
    }
  }
  return result;
}

}  // namespace pak2bmp

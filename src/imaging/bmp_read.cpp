#include "imaging/bmp_read.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace pak2bmp {

namespace {

constexpr std::uint64_t kFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint64_t kMasksAt = 54;  // right after a 40-byte header, or inside a later one

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

bool known_header_size(std::uint32_t size) {
  return size == kCoreHeader || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// One channel of a 16- or 32-bit pixel: the bits its mask selects.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;  // of the mask's lowest bit
  int bits = 0;   // of the mask; 0: the channel is absent

  static Channel of(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    while ((mask >> c.shift & 1) == 0) ++c.shift;
    while (c.shift + c.bits < 32 && (mask >> (c.shift + c.bits) & 1) != 0) ++c.bits;
    return c;
  }
  // Whether the mask is one run of bits.
  bool contiguous() const {
    if (mask == 0) return true;
    const std::uint64_t run = ((std::uint64_t{1} << bits) - 1) << shift;
    return run == mask;
  }
  std::uint32_t raw(std::uint32_t pixel) const { return (pixel & mask) >> shift; }
  // A colour channel as 8 bits: a narrower one is widened as the archive's
  // 5-bit colours are shown, 8 x c (the value shifted up, zeros below), so
  // that a 5-5-5 file of the program's colours reads back as those colours;
  // a wider one keeps its top 8 bits.
  std::uint8_t colour(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t v = raw(pixel);
    return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
  }
  // Alpha as 8 bits, scaled so that the channel's most is 255 and 0 stays
  // 0; no alpha channel is opaque.
  std::uint8_t alpha(std::uint32_t pixel) const {
    if (bits == 0) return 255;
    const std::uint64_t most = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((raw(pixel) * std::uint64_t{255} + most / 2) / most);
  }
};

struct PixelLayout {
  Channel r, g, b, a;
};

// How many bit-field masks a 16- or 32-bit file has at kMasksAt: none
// without bit fields, else red, green, blue and, in the later headers or
// with alpha bit fields, alpha.
std::uint64_t mask_count(std::uint32_t header_size, std::uint32_t compression) {
  if (compression != kBitfields && compression != kAlphaBitfields) return 0;
  return compression == kAlphaBitfields || header_size >= 56 ? 4 : 3;
}

// The channels of a 16- or 32-bit file: the masks it gives, or without bit
// fields 5-5-5 (16 bits) or blue, green, red and an unused byte (32 bits).
// False when the masks are not runs of bits inside the pixel, a colour mask
// is empty, or two of them overlap.
bool read_masks(Bytes file, std::uint32_t header_size, std::uint32_t bits, std::uint32_t compression,
                PixelLayout& out, ReadError& error) {
  const std::uint64_t count = mask_count(header_size, compression);
  if (count == 0) {
    if (bits == 16) {
      out = {Channel::of(0x7C00), Channel::of(0x03E0), Channel::of(0x001F), Channel{}};
    } else {
      out = {Channel::of(0xFF0000), Channel::of(0xFF00), Channel::of(0xFF), Channel{}};
    }
    return true;
  }
  if (!has_bytes(file, kMasksAt, 4 * count)) {
    error.fault = ReadFault::truncated;
    return false;
  }
  const std::uint32_t masks[4] = {*le32(file, kMasksAt), *le32(file, kMasksAt + 4), *le32(file, kMasksAt + 8),
                                  count == 4 ? *le32(file, kMasksAt + 12) : 0};
  out = {Channel::of(masks[0]), Channel::of(masks[1]), Channel::of(masks[2]), Channel::of(masks[3])};
  const std::uint64_t inside = bits == 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << bits) - 1;
  bool sound = masks[0] != 0 && masks[1] != 0 && masks[2] != 0;
  std::uint32_t seen = 0;
  for (const Channel* c : {&out.r, &out.g, &out.b, &out.a}) {
    sound = sound && c->contiguous() && (c->mask & ~inside) == 0 && (c->mask & seen) == 0;
    seen |= c->mask;
  }
  if (!sound) {
    error.fault = ReadFault::unsupported;
    error.value = compression;
    error.detail = "bit-field masks that overlap or are not runs of bits";
    return false;
  }
  return true;
}

// Decodes run-length coded rows (RLE8 for 8 bits, RLE4 for 4) into
// `pixels`, w x h indices top row first. The stream is pairs: a count n > 0
// and a value (n pixels of it; for 4 bits its two halves in turn, the high
// one first); or 0 and a code: 0 ends the row, 1 the picture, 2 moves right
// and down by the next two bytes, and 3 or more is that many pixels given
// one by one (bytes or halves), padded to an even number of bytes. Pixels
// the stream moves past or never reaches are index 0. A run that passes the
// end of its row, pixels below the last row and a move out of the picture
// are damage: where an encoder meant such pixels to go is not known. The
// reading stops at the picture's end; a stream that ends before it, with
// rows still to come, is cut short.
ReadFault decode_rle(Bytes s, std::uint32_t bits, std::uint64_t w, std::uint64_t h, bool top_down,
                     std::uint64_t entries, std::uint8_t* pixels, ReadError& error) {
  std::uint64_t x = 0, row = 0;  // row: in the order the rows are stored
  std::uint64_t p = 0;
  const auto put = [&](std::uint8_t v) {
    if (row >= h) {
      error.detail = "pixels below the last row";
      return ReadFault::corrupt;
    }
    if (x >= w) {
      error.detail = "a run passes the end of its row";
      return ReadFault::corrupt;
    }
    const std::uint64_t y = top_down ? row : h - 1 - row;
    if (v >= entries) {
      error.x = static_cast<std::int32_t>(x);
      error.y = static_cast<std::int32_t>(y);
      error.value = v;
      return ReadFault::index_beyond_palette;
    }
    pixels[y * w + x] = v;
    ++x;
    return ReadFault::none;
  };
  const auto half = [bits](std::uint8_t byte, std::uint64_t i) {
    if (bits == 8) return byte;
    return static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
  };
  for (;;) {
    if (!has_bytes(s, p, 2)) {
      // Every row is in: the end mark may be missing.
      if (row >= h || (row + 1 == h && x == w)) return ReadFault::none;
      return ReadFault::truncated;
    }
    const std::uint8_t a = s[p], b = s[p + 1];
    p += 2;
    if (a > 0) {
      for (std::uint64_t i = 0; i < a; ++i) {
        if (const ReadFault f = put(half(b, i)); f != ReadFault::none) return f;
      }
      continue;
    }
    if (b == 0) {
      ++row;
      x = 0;
      continue;
    }
    if (b == 1) return ReadFault::none;
    if (b == 2) {
      if (!has_bytes(s, p, 2)) return ReadFault::truncated;
      const std::uint64_t dx = s[p], dy = s[p + 1];
      p += 2;
      if (x + dx > w || row + dy > h) {
        error.detail = "a move out of the picture";
        return ReadFault::corrupt;
      }
      x += dx;
      row += dy;
      continue;
    }
    const std::uint64_t bytes = bits == 8 ? b : (std::uint64_t{b} + 1) / 2;
    if (!has_bytes(s, p, bytes)) return ReadFault::truncated;
    for (std::uint64_t i = 0; i < b; ++i) {
      const std::uint8_t byte = s[p + (bits == 8 ? i : i / 2)];
      if (const ReadFault f = put(half(byte, i)); f != ReadFault::none) return f;
    }
    p += bytes + bytes % 2;
  }
}

}  // namespace

ReadResult read_bmp(Bytes file, const ReadLimits& limits) {
  ReadResult result;
  ReadError& error = result.error;
  const auto fail = [&](ReadFault fault, std::uint64_t value = 0, std::string detail = {}) {
    error.fault = fault;
    error.value = value;
    error.detail = std::move(detail);
    result.image.pixels = {};
    return std::move(result);
  };

  if (!has_bytes(file, 0, kFileHeader + 4)) return fail(ReadFault::truncated);
  if (file[0] != 'B' || file[1] != 'M') return fail(ReadFault::unknown_format);
  const std::uint32_t pixels_at = *le32(file, 10);
  const std::uint32_t header_size = *le32(file, 14);
  if (!known_header_size(header_size)) return fail(ReadFault::unsupported, header_size, "information header size");
  if (!has_bytes(file, kFileHeader, header_size)) return fail(ReadFault::truncated);

  // The 12-byte core header has 16-bit sides (unsigned, rows bottom-up),
  // no compression and palette entries of three bytes.
  const bool core = header_size == kCoreHeader;
  const auto width = static_cast<std::int32_t>(core ? *le16(file, 18) : *le32(file, 18));
  const auto raw_height = static_cast<std::int32_t>(core ? *le16(file, 20) : *le32(file, 22));
  const std::uint32_t planes = *le16(file, core ? 22 : 26);
  const std::uint32_t bits = *le16(file, core ? 24 : 28);
  const std::uint32_t compression = core ? kRgb : *le32(file, 30);
  const std::uint32_t colours_used = core ? 0 : *le32(file, 46);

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
  if (!paletted && bits != 16 && bits != 24 && bits != 32) return fail(ReadFault::unsupported, bits, "bits per pixel");
  const bool rle = (bits == 8 && compression == kRle8) || (bits == 4 && compression == kRle4);
  const bool fields = bits == 16 || bits == 32;
  const bool compression_fits =
      compression == kRgb || rle || (fields && (compression == kBitfields || compression == kAlphaBitfields));
  if (!compression_fits) return fail(ReadFault::unsupported, compression, "compression");
  PixelLayout layout;
  if (fields && !read_masks(file, header_size, bits, compression, layout, error)) return result;
  // Where the headers, the bit-field masks and the palette end: the pixels
  // may not begin before, or they would be read from those.
  std::uint64_t pixels_least = kFileHeader + header_size;
  if (fields) pixels_least = std::max(pixels_least, kMasksAt + 4 * mask_count(header_size, compression));

  DecodedImage& image = result.image;
  image.width = width;
  image.height = height;
  if (paletted) {
    const std::uint64_t most = std::uint64_t{1} << bits;
    const std::uint64_t entries = colours_used == 0 ? most : colours_used;
    if (entries > most) return fail(ReadFault::bad_palette, entries);
    const std::uint64_t entry_bytes = core ? 3 : 4;
    const std::uint64_t palette_at = kFileHeader + header_size;
    if (!has_bytes(file, palette_at, entry_bytes * entries)) return fail(ReadFault::truncated);
    pixels_least = palette_at + entry_bytes * entries;
    try {
      image.palette.resize(entries);
    } catch (const std::bad_alloc&) {
      return fail(ReadFault::out_of_memory);
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = palette_at + entry_bytes * i;
      image.palette[i] = Rgba{file[at + 2], file[at + 1], file[at], 255};
    }
  }

  if (pixels_at < pixels_least) return fail(ReadFault::bad_header, pixels_at, "pixel data offset");

  image.kind = paletted ? ImageKind::indexed : ImageKind::rgba;
  const std::uint64_t channels = paletted ? 1 : 4;
  const std::uint64_t entries = image.palette.size();

  if (rle) {
    if (pixels_at > file.size()) return fail(ReadFault::truncated);
    try {
      image.pixels.assign(w * h, 0);
    } catch (const std::bad_alloc&) {
      return fail(ReadFault::out_of_memory);
    }
    const ReadFault f = decode_rle(file.subspan(pixels_at), bits, w, h, top_down, entries, image.pixels.data(), error);
    if (f != ReadFault::none) return fail(f, error.value, error.detail);
    return result;
  }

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

  try {
    image.pixels.resize(w * h * channels);
  } catch (const std::bad_alloc&) {
    return fail(ReadFault::out_of_memory);
  }
  const auto beyond = [&](std::uint64_t x, std::uint64_t y, std::uint8_t index) {
    error.x = static_cast<std::int32_t>(x);
    error.y = static_cast<std::int32_t>(y);
    return fail(ReadFault::index_beyond_palette, index);
  };
  for (std::uint64_t r = 0; r < h; ++r) {
    const Bytes row = file.subspan(pixels_at + stride * r, row_bytes);
    const std::uint64_t y = top_down ? r : h - 1 - r;
    std::uint8_t* out = image.pixels.data() + y * w * channels;
    if (bits == 8) {
      std::copy(row.begin(), row.end(), out);
      if (entries < 256) {
        for (std::uint64_t x = 0; x < w; ++x) {
          if (out[x] >= entries) return beyond(x, y, out[x]);
        }
      }
    } else if (paletted) {
      const unsigned per_byte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::uint64_t x = 0; x < w; ++x) {
        const unsigned shift = bits * (per_byte - 1 - static_cast<unsigned>(x % per_byte));
        const std::uint8_t index = static_cast<std::uint8_t>((row[x / per_byte] >> shift) & mask);
        if (index >= entries) return beyond(x, y, index);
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
      const std::uint64_t size = bits / 8;
      for (std::uint64_t x = 0; x < w; ++x) {
        std::uint32_t px = 0;
        for (std::uint64_t k = 0; k < size; ++k) px |= std::uint32_t{row[size * x + k]} << (8 * k);
        out[4 * x] = layout.r.colour(px);
        out[4 * x + 1] = layout.g.colour(px);
        out[4 * x + 2] = layout.b.colour(px);
        out[4 * x + 3] = layout.a.alpha(px);
      }
    }
  }
  return result;
}

}  // namespace pak2bmp

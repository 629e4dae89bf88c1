/*
 * Turns a layout description into the bytes of a BMP or PNG file held in memory. The BMP builder
 * writes header fields by absolute position, then appends the palette and either run-length data
 * from the row coder or packed rows of whole 32-bit units. The PNG builder works in stream order:
 * samples are packed into rows, the rows go through one zlib stream, and the result is split into
 * length-prefixed, checksummed chunks. Sizes that depend on the contents are written once those
 * contents exist. No state is shared between calls, and the PNG half is built when zlib is
 * available.
 */
#include "support/image_files.hpp"

#include <algorithm>
#include <stdexcept>

#ifdef PAK2BMP_HAVE_PNG
#include <zlib.h>
#endif

namespace pak2bmp::test {

namespace {

// Little-endian write at an absolute position. The buffer grows with zeros to reach the field but
// never shrinks, so gaps read as zero and earlier fields can be overwritten later: writing 4 bytes
// at 10 into a 2-byte buffer leaves bytes 2 to 9 zero.
void put_le(ByteVec& b, std::size_t pos, std::uint64_t v, int bytes) {
  if (b.size() < pos + static_cast<std::size_t>(bytes)) b.resize(pos + static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) b[pos + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Position of the lowest set bit, so 0x07E0 gives 5. An empty mask gives 0, which is harmless
// because its width is 0 too.
int mask_shift(std::uint32_t mask) {
  for (int k = 0; k < 32; ++k) {
    if (mask >> k & 1) return k;
  }
  return 0;
}

// Counts the set bits, which equals the field's width when the mask is one unbroken group: 0x07E0
// gives 6.
int mask_width(std::uint32_t mask) {
  int n = 0;
  for (int k = 0; k < 32; ++k) n += mask >> k & 1;
  return n;
}

// One row of indices run-length coded: runs of two or more equal pixels as
// (count, value), the pixels between them given one by one (three or more
// at a time; one or two as runs of their own), at most 255 a piece. For 4
// bits a run's value byte holds its index twice, and pixels given one by
// one are packed two to a byte, the high half first.
void rle_row(ByteVec& out, const std::uint8_t* row, std::size_t w, int bits) {
  std::size_t x = 0;
  const auto literal = [&](std::size_t from, std::size_t n) {
    while (n > 0) {
      const std::size_t k = std::min<std::size_t>(n, 255);
      // After a zero byte, the values 0, 1 and 2 are escape codes in this format, so a literal
      // count must be at least 3. A stretch of 257 pixels becomes a literal of 255 and then two
      // runs of one.
      if (k < 3) {
        for (std::size_t i = 0; i < k; ++i) {
          const std::uint8_t v = row[from + i];
          out.push_back(1);
          out.push_back(bits == 8 ? v : static_cast<std::uint8_t>(v << 4 | v));
        }
      } else {
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(k));
        const std::size_t start = out.size();
        if (bits == 8) {
          out.insert(out.end(), row + from, row + from + k);
        } else {
          for (std::size_t i = 0; i < k; i += 2) {
            // With an odd count the last low half has no pixel and is filled with zero.
            const std::uint8_t hi = row[from + i], lo = i + 1 < k ? row[from + i + 1] : 0;
            out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
          }
        }
        // Literal data must end on a 16-bit boundary. Five pixels at 4 bits take 3 bytes, so one
        // zero follows; the count byte still says 5.
        if ((out.size() - start) % 2 != 0) out.push_back(0);
      }
      from += k;
      n -= k;
    }
  };
  std::size_t pending = 0;  // pixels waiting to be given one by one, ending at x
  while (x < w) {
    // A run stops at 255 because its count is one byte. Of 256 equal pixels, the last one is left
    // over and waits as a literal.
    std::size_t run = 1;
    while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 2) {
      // The waiting pixels lie just before x and must go out ahead of the run to keep their order.
      // At 8 bits the row 5 5 5 1 2 3 7 7 becomes 3 5, then 0 3 1 2 3 0, then 2 7.
      literal(x - pending, pending);
      pending = 0;
      out.push_back(static_cast<std::uint8_t>(run));
      out.push_back(bits == 8 ? row[x] : static_cast<std::uint8_t>(row[x] << 4 | row[x]));
      x += run;
    } else {
      ++pending;
      ++x;
    }
  }
  // Pixels still waiting at the end of the row; nothing is written when there are none.
  literal(x - pending, pending);
}

}  // namespace

// The indices are read through a raw pointer, so they must hold at least w x h values. The last
// row also gets its end-of-row mark (0 0) before the end mark (0 1), and a height of 0 yields the
// end mark alone.
ByteVec rle_rows(const std::vector<std::uint8_t>& indices, std::int32_t w, std::int32_t h, int bits) {
  ByteVec out;
  for (std::int32_t r = h - 1; r >= 0; --r) {
    rle_row(out, indices.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w), static_cast<std::size_t>(w),
            bits);
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

ByteVec bmp_file(const BmpLayout& s) {
  ByteVec b;
  const bool core = s.header_size == 12;
  const std::size_t entry_bytes = core ? 3 : 4;
  // Masks take up room of their own after a 40-byte header; in a longer header byte 54 lies inside
  // it. Three masks after 40 bytes put the palette at 14 + 40 + 12 = 66.
  const std::size_t palette_at = 14 + s.header_size + (s.header_size == 40 ? 4 * static_cast<std::size_t>(s.mask_count) : 0);
  // Counts the entries really written, not `colours_used`, so a test can make the two disagree
  // without moving the pixels.
  const std::size_t pixels_at = palette_at + entry_bytes * s.palette.size();
  const std::uint64_t w = static_cast<std::uint64_t>(s.width);
  const std::uint64_t h = static_cast<std::uint64_t>(s.height);
  // Rows are rounded up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, giving 151 / 32 =
  // 4 units, or 16 bytes.
  const std::uint64_t stride = (w * s.bits + 31) / 32 * 4;
  b.push_back('B');
  b.push_back('M');
  put_le(b, 10, pixels_at, 4);
  put_le(b, 14, s.header_size, 4);
  if (core) {
    put_le(b, 18, static_cast<std::uint32_t>(s.width), 2);
    put_le(b, 20, static_cast<std::uint32_t>(s.height), 2);
    put_le(b, 22, 1, 2);
    put_le(b, 24, s.bits, 2);
  } else {
    put_le(b, 18, static_cast<std::uint32_t>(s.width), 4);
    // The conversion keeps the two's complement bits, so a top-down height of 2 is stored as
    // 0xFFFFFFFE.
    put_le(b, 22, static_cast<std::uint32_t>(s.top_down ? -s.height : s.height), 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, s.bits, 2);
    put_le(b, 30, s.compression, 4);
    put_le(b, 46, s.colours_used, 4);
  }
  // Fills header fields not set above with zeros.
  b.resize(14 + s.header_size);
  for (int i = 0; i < s.mask_count; ++i) put_le(b, 54 + 4 * static_cast<std::size_t>(i), s.masks[static_cast<std::size_t>(i)], 4);
  // The palette is appended with push_back, so the buffer must end exactly at its position first.
  b.resize(palette_at);
  for (const Rgba& c : s.palette) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    if (!core) b.push_back(0);
  }
  // A non-empty `rle` takes this path whatever the compression field says. It returns early, so
  // `drop_last_padding` has no effect here.
  if (s.compression == 1 || s.compression == 2 || !s.rle.empty()) {
    const ByteVec data = !s.rle.empty() ? s.rle : rle_rows(s.indices, s.width, s.height, s.bits);
    b.insert(b.end(), data.begin(), data.end());
    // The length of coded data can't be worked out from the sides, so it is stored in the header.
    put_le(b, 34, data.size(), 4);
    put_le(b, 2, b.size(), 4);
    return b;
  }
  // The new bytes are zero, which the OR in the packed-index case relies on and which also
  // supplies the row padding.
  b.resize(pixels_at + stride * h);
  for (std::uint64_t r = 0; r < h; ++r) {
    // r counts rows in the file and y rows in the picture: with 3 rows stored bottom-up, file row
    // 0 takes picture row 2.
    const std::uint64_t y = s.top_down ? r : h - 1 - r;
    std::uint8_t* row = b.data() + pixels_at + stride * r;
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * w + x);
      if (s.bits <= 8) {
        const unsigned per_byte = 8u / s.bits;
        // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        // An index must fit the depth, or it sets bits of its neighbour.
        const unsigned shift = s.bits * (per_byte - 1 - static_cast<unsigned>(x % per_byte));
        row[x / per_byte] = static_cast<std::uint8_t>(row[x / per_byte] | s.indices.at(i) << shift);
      } else if (s.bits == 24) {
        const Rgba c = s.colours.at(i);
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      } else if (s.bits == 16 && s.mask_count == 0) {
        const Rgba c = s.colours.at(i);
        // Red 255, green 128 and blue 8 become 31, 16 and 1, giving 0x7E01, stored as 01 7E.
        const std::uint32_t v = std::uint32_t{c.r} >> 3 << 10 | std::uint32_t{c.g} >> 3 << 5 | std::uint32_t{c.b} >> 3;
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        const Rgba c = s.colours.at(i);
        std::uint32_t v = 0;
        if (s.mask_count == 0) {
          v = std::uint32_t{c.b} | std::uint32_t{c.g} << 8 | std::uint32_t{c.r} << 16 | std::uint32_t{c.a} << 24;
        } else {
          const std::uint8_t channel[4] = {c.r, c.g, c.b, c.a};
          for (int k = 0; k < s.mask_count; ++k) {
            const std::uint32_t m = s.masks[static_cast<std::size_t>(k)];
            // The channel's top bits, as many as its mask has.
            const int width = mask_width(m);
            // A mask wider than 8 bits gets zeros below the channel's value. Green 200 under
            // 0x07E0 is 200 >> 2 = 50, then 50 << 5 = 0x0640. An empty mask contributes nothing.
            const std::uint32_t bits = width >= 8 ? std::uint32_t{channel[k]} << (width - 8) : channel[k] >> (8 - width);
            v |= (bits << mask_shift(m)) & m;
          }
        }
        const std::uint64_t size = s.bits / 8u;
        for (std::uint64_t k = 0; k < size; ++k) row[size * x + k] = static_cast<std::uint8_t>(v >> (8 * k));
      }
    }
  }
  // Removes the padding of the row stored last: 16 - 15 = 1 byte for 5 pixels at 24 bits. The file
  // size is written afterwards and so describes the shortened file.
  if (s.drop_last_padding && h > 0) b.resize(b.size() - (stride - (w * s.bits + 7) / 8));
  put_le(b, 2, b.size(), 4);
  return b;
}

// `entries` must be 1 to 256: it is a divisor, and indices and greys are single bytes. Entry i is
// grey i, so a decoded grey equals the pixel's index.
ByteVec simple_bmp(std::int32_t w, std::int32_t h, int entries) {
  BmpLayout s;
  s.width = w;
  s.height = h;
  s.colours_used = static_cast<std::uint32_t>(entries);
  for (int i = 0; i < entries; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    s.palette.push_back({v, v, v, 255});
  }
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) s.indices.push_back(static_cast<std::uint8_t>((x + 3 * y) % entries));
  }
  return bmp_file(s);
}

#ifdef PAK2BMP_HAVE_PNG

namespace {

// PNG integers are stored high byte first. Unlike `put_le`, this appends.
void put_be32(ByteVec& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `type` must have at least four characters. The length counts the data alone, while the checksum
// covers type and data, so it is taken from the file before its own bytes are appended.
void chunk(ByteVec& file, const char* type, const ByteVec& data) {
  put_be32(file, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  const uLong crc = crc32(0, file.data() + type_at, static_cast<uInt>(4 + data.size()));
  put_be32(file, static_cast<std::uint32_t>(crc));
}

int samples_per_pixel(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// One row of samples packed at the bit depth, most significant bits first,
// 16-bit samples high byte first.
ByteVec pack_row(const std::vector<std::uint16_t>& samples, int depth) {
  ByteVec out;
  if (depth == 16) {
    for (const std::uint16_t v : samples) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
  }
  const int per_byte = 8 / depth;
  // Rounded up, so a partly filled last byte is kept and the next row starts on a fresh one: 10
  // samples at depth 1 take 2 bytes.
  out.resize((samples.size() + static_cast<std::size_t>(per_byte) - 1) / static_cast<std::size_t>(per_byte));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // At depth 2 the samples 1, 2, 3 shift by 6, 4 and 2, giving 0x6C with the low bits left zero.
    const int shift = depth * (per_byte - 1 - static_cast<int>(i % static_cast<std::size_t>(per_byte)));
    out[i / static_cast<std::size_t>(per_byte)] = static_cast<std::uint8_t>(out[i / static_cast<std::size_t>(per_byte)] | samples[i] << shift);
  }
  return out;
}

// Deflates `in` into `out` with the given flush; false on a zlib failure.
bool deflate_into(z_stream& z, const std::uint8_t* in, std::size_t size, int flush, ByteVec& out) {
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    std::uint8_t buf[65536];
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int ret = deflate(&z, flush);
    // Z_BUF_ERROR is not treated as a failure: it means no progress was possible, as when the
    // previous round exactly filled the buffer.
    if (ret == Z_STREAM_ERROR) return false;
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    // A full buffer may mean more output is waiting, so the loop goes round again. Finishing also
    // needs Z_STREAM_END, which confirms the stream's trailer is out.
    if (z.avail_out != 0 && z.avail_in == 0 && (flush != Z_FINISH || ret == Z_STREAM_END)) return true;
  }
}

// Adam7: the passes' starting column and row and their steps.
constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

ByteVec png_file(const PngLayout& s) {
  ByteVec file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  ByteVec ihdr;
  put_be32(ihdr, s.width);
  put_be32(ihdr, s.height);
  ihdr.push_back(static_cast<std::uint8_t>(s.bit_depth));
  ihdr.push_back(static_cast<std::uint8_t>(s.colour_type));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(s.interlaced ? 1 : 0);
  chunk(file, "IHDR", ihdr);
  if (s.colour_type == 3 && s.with_plte) {
    ByteVec plte;
    for (const Rgba& c : s.palette) {
      plte.push_back(c.r);
      plte.push_back(c.g);
      plte.push_back(c.b);
    }
    chunk(file, "PLTE", plte);
  }
  // PNG requires this order: palette, then transparency, then image data.
  if (!s.trns.empty()) chunk(file, "tRNS", s.trns);

  // Filter type 0 (none) on every row of every pass.
  const auto spp = static_cast<std::size_t>(samples_per_pixel(s.colour_type));
  ByteVec raw;
  const auto add_rows = [&](int x0, int y0, int dx, int dy) {
    for (std::uint32_t y = static_cast<std::uint32_t>(y0); y < s.height; y += static_cast<std::uint32_t>(dy)) {
      std::vector<std::uint16_t> samples;
      for (std::uint32_t x = static_cast<std::uint32_t>(x0); x < s.width; x += static_cast<std::uint32_t>(dx)) {
        for (std::size_t k = 0; k < spp; ++k) samples.push_back(s.rows.at(y).at(x * spp + k));
      }
      // An Adam7 pass without columns has no rows at all, not even filter bytes. A picture 4
      // pixels wide has none in the second pass, which starts at column 4.
      if (samples.empty()) continue;
      raw.push_back(0);
      const ByteVec packed = pack_row(samples, s.bit_depth);
      raw.insert(raw.end(), packed.begin(), packed.end());
    }
  };
  if (s.interlaced) {
    for (const auto& p : kPass) add_rows(p[0], p[1], p[2], p[3]);
  } else {
    add_rows(0, 0, 1, 1);
  }
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("zlib");
  ByteVec rows_data, rest;
  bool ok = true;
  if (s.zeros_after_rows == 0) {
    ok = deflate_into(z, raw.data(), raw.size(), Z_FINISH, rows_data);
  } else {
    // The sync flush pushes out everything for the rows and leaves the stream open, so `rows_data`
    // is enough to decode them and `rest` carries on from there.
    ok = deflate_into(z, raw.data(), raw.size(), Z_SYNC_FLUSH, rows_data);
    // Zeros from a small block: nothing of the size of the stream is
    // allocated (a large allocation would change how the allocator serves
    // the memory tests that run later in the process).
    static const std::uint8_t zeros[16384] = {};
    for (std::uint64_t left = s.zeros_after_rows; ok && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof zeros));
      ok = deflate_into(z, zeros, n, Z_NO_FLUSH, rest);
      left -= n;
    }
    // Ends the stream without new input; output zlib held back during the zero blocks comes out
    // here.
    ok = ok && deflate_into(z, nullptr, 0, Z_FINISH, rest);
  }
  // Done before the check so that zlib's memory is released on failure too.
  deflateEnd(&z);
  if (!ok) throw std::runtime_error("zlib");
  for (const auto& [type, data] : s.chunks_before_data) chunk(file, type.c_str(), data);
  const auto idat = [&](const ByteVec& data) {
    // Data of 25 bytes with a limit of 10 gives chunks of 10, 10 and 5. Empty data gives a step of
    // 0, but the loop then never starts.
    const std::size_t step = s.idat_bytes == 0 ? data.size() : s.idat_bytes;
    for (std::size_t at = 0; at < data.size(); at += step) {
      chunk(file, "IDAT", ByteVec(data.begin() + static_cast<std::ptrdiff_t>(at),
                                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + step))));
    }
  };
  idat(rows_data);
  // Split separately from the rows so that a chunk boundary falls at the flush point. Without
  // added zeros it is empty and writes no chunk.
  idat(rest);
  chunk(file, "IEND", {});
  return file;
}

// The layout is the keyword, its terminating zero, the method byte and the zlib stream. A text of
// 0 bytes still gets a complete, empty stream.
ByteVec ztxt_data(const std::string& keyword, std::size_t text_bytes) {
  ByteVec data(keyword.begin(), keyword.end());
  data.push_back(0);
  data.push_back(0);  // deflate
  static const std::uint8_t zeros[16384] = {};
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("zlib");
  bool ok = true;
  // Fed from a fixed block, so the full text is never held in memory: 40000 bytes go in as 16384,
  // 16384 and 7232.
  for (std::size_t left = text_bytes; ok && left > 0;) {
    const std::size_t n = std::min(left, sizeof zeros);
    ok = deflate_into(z, zeros, n, Z_NO_FLUSH, data);
    left -= n;
  }
  ok = ok && deflate_into(z, nullptr, 0, Z_FINISH, data);
  deflateEnd(&z);
  if (!ok) throw std::runtime_error("zlib");
  return data;
}

std::size_t png_idat_data_at(const ByteVec& file, int n) {
  // Skips the 8-byte signature.
  std::size_t pos = 8;
  while (pos + 8 <= file.size()) {
    const std::uint32_t len = std::uint32_t{file[pos]} << 24 | std::uint32_t{file[pos + 1]} << 16 |
                              std::uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    // n is decremented only when the type matches, because the && stops earlier otherwise, so
    // other chunks don't count.
    if (file[pos + 4] == 'I' && file[pos + 5] == 'D' && file[pos + 6] == 'A' && file[pos + 7] == 'T' && n-- == 0) {
      return pos + 8;
    }
    // Length, type and checksum add 12 bytes to the data: a 13-byte IHDR at 8 leads to the next
    // chunk at 33.
    pos += 12 + len;
  }
  throw std::runtime_error("no IDAT");
}

#endif

}  // namespace pak2bmp::test

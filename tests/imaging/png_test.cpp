#include "imaging/png.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

#include "support/hostile.hpp"
#include "support/memory_sink.hpp"

#ifdef PAK2BMP_HAVE_PNG
#include "support/png_reader.hpp"
#endif

namespace pak2bmp {
namespace {

using test::MemorySink;

#ifdef PAK2BMP_HAVE_PNG

// A 3 x 2 picture (an odd width, which a BMP would pad and a PNG does not)
// whose first colour words are the writer's worked examples.
struct SmallPicture {
  std::vector<std::uint8_t> pixels = {0, 1, 2, 3, 4, 5};
  std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(512, 0);
  SmallPicture() {
    const std::uint16_t words[] = {0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x8000, 0x4210};
    for (int i = 0; i < 6; ++i) {
      palette[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
      palette[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    palette[510] = 0xFF;  // entry 255: 0x7FFF with bit 15 set
    palette[511] = 0xFF;
  }
  Picture picture() const { return {3, 2, pixels, palette}; }
};

TEST(PngWriter, PalettedFileWithTheBmpColours) {
  const SmallPicture s;
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    MemorySink out;
    ASSERT_TRUE(write_png(out, s.picture(), transparent));
    const auto d = test::decode_png(out.bytes);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.colour_type, 3);
    EXPECT_EQ(d.compression, 0);
    EXPECT_EQ(d.filter, 0);
    // All 256 entries, as the BMP palette holds them (its B, G, R turned
    // round to R, G, B): F8 F8 F8, then red, green and blue at F8, black
    // for bit 15 alone, 80 80 80, and black for the unused entries.
    ASSERT_EQ(d.plte.size(), 768u);
    const std::vector<std::uint8_t> head = {0xF8, 0xF8, 0xF8, 0xF8, 0x00, 0x00, 0x00, 0xF8, 0x00,
                                            0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80};
    EXPECT_EQ(std::vector<std::uint8_t>(d.plte.begin(), d.plte.begin() + 18), head);
    EXPECT_EQ(std::count(d.plte.begin() + 18, d.plte.end() - 3, 0), 768 - 21);
    EXPECT_EQ(std::vector<std::uint8_t>(d.plte.end() - 3, d.plte.end()), (std::vector<std::uint8_t>{0xF8, 0xF8, 0xF8}));
    EXPECT_EQ(d.pixels, s.pixels);
    if (transparent) {
      EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
      EXPECT_EQ(d.trns, (std::vector<std::uint8_t>{0}));
    } else {
      EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    }
  }
}

TEST(PngWriter, RefusesWhatItCannotWriteWhole) {
  const SmallPicture s;
  const std::vector<std::pair<const char*, Picture>> bad = {
      {"width 0", {0, 2, s.pixels, s.palette}},
      {"height 0", {3, 0, s.pixels, s.palette}},
      {"negative height", {3, -1, s.pixels, s.palette}},
      {"pixels short", {3, 3, s.pixels, s.palette}},
  };
  for (const auto& [what, picture] : bad) {
    SCOPED_TRACE(what);
    MemorySink out;
    EXPECT_FALSE(write_png(out, picture, false));
  }
  // A write that fails, first or later, fails the file.
  for (int after : {0, 1, 2}) {
    MemorySink out;
    out.fail_after = after;
    EXPECT_FALSE(write_png(out, s.picture(), true)) << "writes failing after " << after;
  }
}

// Pictures of which one row filter is plainly the best, by construction:
// a ramp along each row (sub leaves 1s), columns of unrelated values that
// rise by one from row to row (Paeth predicts from above and leaves 1s;
// sub leaves the columns' differences), noise (no filter helps, none is
// kept); and one colour, which every filter takes to almost nothing.
enum class Kind { ramp, columns, noise, flat };

std::uint8_t hashed(std::size_t i) {
  std::uint32_t x = static_cast<std::uint32_t>(i) * 0x9E3779B1u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  return static_cast<std::uint8_t>(x >> 24);
}

std::vector<std::uint8_t> drawn(Kind kind, std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> px(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t v = 7;
      switch (kind) {
        case Kind::ramp: v = static_cast<std::uint8_t>(x % 200 + y % 3); break;
        case Kind::columns: v = static_cast<std::uint8_t>(hashed(x) / 2 + y % 100); break;
        case Kind::noise: v = hashed(y * w + x); break;
        case Kind::flat: break;
      }
      px[y * w + x] = v;
    }
  }
  return px;
}

// Every size comes back exactly, whatever the filter: widths on both sides
// of the 16-byte stretches the filters work in, heights within the first
// sampled band of rows and past it, a single row (where Paeth has no row
// above).
TEST(PngWriter, EveryPictureComesBackExactly) {
  const std::vector<std::uint8_t> palette(512, 0x5A);
  for (const Kind kind : {Kind::ramp, Kind::columns, Kind::noise, Kind::flat}) {
    for (const std::size_t w : {1, 2, 15, 16, 17, 33, 319, 512}) {
      for (const std::size_t h : {1, 2, 7, 8, 9, 65, 130}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(static_cast<int>(kind)));
        const std::vector<std::uint8_t> px = drawn(kind, w, h);
        MemorySink out;
        ASSERT_TRUE(write_png(out, {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), px, palette}, false));
        const auto d = test::decode_png(out.bytes);
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.pixels, px);
      }
    }
  }
}

// One filter for the whole picture, the one that suits it; where no filter
// helps, the rows stay unfiltered; the image data in one IDAT chunk. (A
// build without libdeflate leaves the rows to libpng: unfiltered, in chunks
// of 8 KiB.)
TEST(PngWriter, EachPictureTakesTheFilterThatSuitsIt) {
  const std::vector<std::uint8_t> palette(512, 0x33);
#ifdef PAK2BMP_HAVE_LIBDEFLATE
  const std::vector<std::pair<Kind, std::uint8_t>> cases = {{Kind::ramp, 1}, {Kind::columns, 4}, {Kind::noise, 0}};
#else
  const std::vector<std::pair<Kind, std::uint8_t>> cases = {{Kind::ramp, 0}, {Kind::columns, 0}, {Kind::noise, 0}};
#endif
  for (const auto& [kind, filter] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::vector<std::uint8_t> px = drawn(kind, 320, 240);
    MemorySink out;
    ASSERT_TRUE(write_png(out, {320, 240, px, palette}, true));
    const auto d = test::decode_png(out.bytes);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.pixels, px);
    EXPECT_EQ(d.row_filters, std::vector<std::uint8_t>(240, filter));
#ifdef PAK2BMP_HAVE_LIBDEFLATE
    EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
#endif
  }
}

// Address space in use by this process now, in bytes.
std::size_t address_space_in_use() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// libpng and zlib running out of memory is told apart from a failed write:
// write_png throws std::bad_alloc. Shown in child processes that may grow by
// 0 to 1 MiB of address space beyond what they use: some run out while
// libpng or zlib allocate (zlib's compressor state alone is over 256 KiB),
// the others write the file; none reports a failed write.
TEST(PngWriter, RunningOutOfMemoryIsNotAWriteFailure) {
  if (hostile::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
  std::vector<std::uint8_t> pixels(320 * 240), palette(512, 7);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  enum Result { kBadAlloc = 10, kFalse, kWritten, kOther };
  std::map<int, int> results;
  for (std::size_t extra = 0; extra <= (std::size_t{1} << 20); extra += 32 * 1024) {
    const pid_t pid = fork();
    if (pid == 0) {
      MemorySink out;
      out.bytes.reserve(1 << 17);
      // Memory the heap holds free (earlier tests in this process may have
      // left much) would serve the writer without new address space: it is
      // taken up first, 4 KiB at a time, until the heap would have to grow;
      // and blocks of 64 KiB and more are mapped anew each time.
      mallopt(M_MMAP_THRESHOLD, 64 * 1024);
      for (std::size_t left = mallinfo2().fordblks, before = left + 1; left < before && left > 4096;) {
        if (std::malloc(4096) == nullptr) break;  // kept until the child ends
        before = left;
        left = mallinfo2().fordblks;
      }
      const rlim_t limit = address_space_in_use() + extra;
      const rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(kOther);
      try {
        _exit(write_png(out, {320, 240, pixels, palette}, false) ? kWritten : kFalse);
      } catch (const std::bad_alloc&) {
        _exit(kBadAlloc);
      } catch (...) {
        _exit(kOther);
      }
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << "a signal ended the child with " << extra << " bytes to spare";
    ++results[WEXITSTATUS(ws)];
    EXPECT_NE(WEXITSTATUS(ws), kFalse) << "out of memory with " << extra << " bytes to spare was reported as a failed write";
    EXPECT_NE(WEXITSTATUS(ws), kOther) << extra;
  }
  EXPECT_GT(results[kBadAlloc], 0) << "no limit made libpng run out of memory";
  EXPECT_GT(results[kWritten], 0) << "no limit let the file be written";
}

#else

TEST(PngWriter, ThisBuildHasNoPng) {
  EXPECT_FALSE(png_available());
  const std::vector<std::uint8_t> pixels(4, 0), palette(512, 0);
  MemorySink out;
  EXPECT_FALSE(write_png(out, {2, 2, pixels, palette}, false));
  EXPECT_TRUE(out.bytes.empty());
}

#endif

}  // namespace
}  // namespace pak2bmp

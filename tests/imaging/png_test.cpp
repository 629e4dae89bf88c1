#include "imaging/png.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

#include <gtest/gtest.h>

#include <cstdio>

#include "run/output.hpp"
#include "run/png_writer.hpp"
#include "run/op_fixture.hpp"

#ifdef PAK2BMP_HAVE_PNG
#include "run/png_reader.hpp"
#endif

namespace pak2bmp {
namespace {

using test::fresh_dir;
using test::run_program;

class MemorySink final : public ByteSink {
 public:
  bool write(Bytes b) override {
    if (fail_after >= 0 && writes++ >= fail_after) return false;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
  std::vector<std::uint8_t> bytes;
  int fail_after = -1;  // writes that succeed before every later one fails
  int writes = 0;
};

// Everything in a folder, by name.
std::vector<std::string> names_in(const test::fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : test::fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

// A picture no row high is refused in PNG (a BMP can hold it, a PNG not),
// through the sink, so that the run reports it and goes on.
TEST(PngWriter, ConsoleSinkRefusesAPictureWithoutRows) {
  const auto dir = fresh_dir("png_no_rows");
  Workspace ws;
  ws.prog_dir = dir.string() + "/";
  ws.img_width = 256;
  ws.img_height = 0;
  File err(std::tmpfile());
  File out(std::tmpfile());
  ConsoleSink sink("ETC.PAK", out.get(), err.get(), {ImageFormat::png, false});
  sink.save(ws, {"ETC", 0x2A, 47, "sheet list"});
  EXPECT_EQ(sink.warnings(), 1);
  std::rewind(err.get());
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err.get()), nullptr);
  EXPECT_STREQ(line, "pak2bmp: ETC.PAK entry 47: ETC02A.PNG not written: a picture 0 rows high cannot be stored as PNG\n");
  EXPECT_TRUE(names_in(dir).empty());
}

TEST(PngRun, EveryPictureAsPngWithTheSameConsoleOutput) {
  const auto dir = fresh_dir("png_run");
  const auto pics = test::write_op_set(dir / "game");
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "--transparent" : "opaque");
    const auto out_dir = dir / (transparent ? "out_t" : "out");
    test::fs::create_directories(out_dir);
    std::vector<std::string> args = {"-o", out_dir.string(), "--format", "png"};
    if (transparent) args.push_back("--transparent");
    args.push_back((dir / "game" / "OP.PAK").string());
    const auto r = run_program(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::op_countdown() + "\ncompleted!\n");
    EXPECT_EQ(r.err, "");
    // Only the PNG files: no BMP, no temporary left behind.
    std::vector<std::string> expected_names;
    for (const auto& p : pics) expected_names.push_back(p.stem + ".PNG");
    EXPECT_EQ(names_in(out_dir), expected_names);
    for (const auto& p : pics) {
      SCOPED_TRACE(p.stem);
      const auto d = test::decode_png(test::read_file(out_dir / (p.stem + ".PNG")));
      ASSERT_EQ(d.error, "");
      EXPECT_EQ(d.width, static_cast<std::uint32_t>(p.width));
      EXPECT_EQ(d.height, static_cast<std::uint32_t>(p.height));
      EXPECT_EQ(d.plte, test::plte_of(p.palette));
      EXPECT_EQ(d.pixels, p.pixels);
      EXPECT_EQ(d.has_trns, transparent);
      if (transparent) {
        EXPECT_EQ(d.trns, (std::vector<std::uint8_t>{0}));
      }
    }
  }
}

TEST(PngRun, CreateErrorEndsTheRunAsForBmp) {
  const auto dir = fresh_dir("png_create_error");
  test::write_op_set(dir);
  const auto missing = dir / "no_such_folder";
  const auto r = run_program({"-o", missing.string(), "--format=png", (dir / "OP.PAK").string()}, dir);
  EXPECT_EQ(r.status, 1);
  // Entry 6 gives the first picture: the countdown has reached 69.
  std::string expected;
  for (int n = 75; n >= 69; --n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%2d\r", n);
    expected += buf;
  }
  EXPECT_EQ(r.out, expected + "file create errror.[" + missing.string() + "/OP000.PNG]\n");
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

// Without libpng, --format png is one line on standard error and status 1,
// before anything is read or written; with it, the option works (above).
TEST(PngRun, FormatPngWithoutLibpngSaysSoAndEnds) {
  if (png_available()) GTEST_SKIP() << "this build writes PNG";
  const auto dir = fresh_dir("png_unavailable");
  test::write_op_set(dir);
  const auto r = run_program({"-o", dir.string(), "--format", "png", (dir / "OP.PAK").string()}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pak2bmp: this build cannot write PNG files (it was built without libpng); use --format bmp\n");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"INDEX.PAK", "OP.PAK"}));
}

}  // namespace
}  // namespace pak2bmp

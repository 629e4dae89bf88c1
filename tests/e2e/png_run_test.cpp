// PNG output of the built program: the same pictures, palettes and console
// text as BMP, and the same failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/png.hpp"
#include "support/console.hpp"
#include "support/files.hpp"
#include "support/op_fixture.hpp"

#ifdef PAK2BMP_HAVE_PNG
#include "support/png_reader.hpp"
#endif

namespace pak2bmp {
namespace {

using test::fresh_dir;
using test::names_in;
using test::run_program;

#ifdef PAK2BMP_HAVE_PNG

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
    EXPECT_EQ(r.err, test::summary((dir / "game" / "OP.PAK").string(), 33, out_dir.string() + "/"));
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
  const auto missing = dir / "OP.PAK" / "out";  // under a file: cannot be made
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

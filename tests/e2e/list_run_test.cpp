// The listing (--list) of the built program: the same pictures and the
// same refusals as a converting run, and no file written.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/png.hpp"
#include "support/console.hpp"
#include "support/files.hpp"
#include "support/op_fixture.hpp"

namespace pak2bmp {
namespace {

using test::fresh_dir;
using test::names_in;
using test::run_program;

// The listing of the fixture set, worked out from its table of pictures.
std::string fixture_listing(const std::vector<test::ExpectedPicture>& pics, const char* extension) {
  std::string s;
  for (const auto& p : pics) {
    s += p.stem + extension + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + " entry " +
         std::to_string(p.entry) + " " + p.layout + "\n";
  }
  return s;
}

TEST(List, NamesEveryPictureInOrderAndWritesNothing) {
  const auto dir = fresh_dir("list_run");
  const auto pics = test::write_op_set(dir / "game");
  ASSERT_EQ(pics.size(), 33u);
  EXPECT_EQ(pics[0].stem, "OP000");
  EXPECT_EQ(pics[32].stem, "OP020");
  const auto out_dir = dir / "out";
  test::fs::create_directories(out_dir);
  struct Case {
    std::vector<std::string> options;
    const char* extension;
  };
  std::vector<Case> cases = {{{"--list"}, ".BMP"}};
  if (png_available()) cases.push_back({{"--list", "--format", "png", "--transparent"}, ".PNG"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    std::vector<std::string> args = {"-o", out_dir.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir / "game" / "OP.PAK").string());
    const auto r = run_program(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fixture_listing(pics, c.extension));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(names_in(out_dir).empty());
  }
}

// A damaged archive: the listing names the intact pictures and reports on
// standard error exactly the warnings and refusals of a converting run,
// with the same exit status.
TEST(List, ReportsWhatARunWouldReport) {
  const auto dir = fresh_dir("list_damaged");
  const auto pics = test::write_op_set(dir);
  // Cut OP.PAK inside entry 49, the last 320x240 block (OP020).
  auto pak = test::read_file(dir / "OP.PAK");
  pak.resize(pak.size() - 1000);
  test::write_file(dir / "OP.PAK", pak);
  const auto out_dir = dir / "out";
  test::fs::create_directories(out_dir);

  const auto listed = run_program({"--list", "-o", out_dir.string(), (dir / "OP.PAK").string()}, dir);
  EXPECT_TRUE(names_in(out_dir).empty());
  const auto converted = run_program({"-o", out_dir.string(), (dir / "OP.PAK").string()}, dir);

  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(converted.status, 2);
  // The same lines, and the run's summary after them: 49 warnings about
  // entries 49 to 75 (27 cut short, 22 of them with no directory left).
  EXPECT_EQ(converted.err,
            listed.err + test::summary((dir / "OP.PAK").string(), 32, out_dir.string() + "/", ", 1 refused, 49 warnings"));
  EXPECT_NE(listed.err.find("pak2bmp: " + (dir / "OP.PAK").string() + " entry 49: OP020.BMP not written: "),
            std::string::npos)
      << listed.err;
  const std::vector<test::ExpectedPicture> intact(pics.begin(), pics.end() - 1);
  EXPECT_EQ(listed.out, fixture_listing(intact, ".BMP"));
  // The run wrote exactly the pictures the listing named.
  std::vector<std::string> written;
  for (const auto& p : intact) written.push_back(p.stem + ".BMP");
  EXPECT_EQ(names_in(out_dir), written);
}

// Not an archive the program knows: the same message and status as a run.
TEST(List, UnknownArchiveAndMissingIndexAsInARun) {
  const auto dir = fresh_dir("list_unknown");
  test::write_op_set(dir, "INDEX.PAK", "FOO.PAK");
  auto r = run_program({"--list", (dir / "FOO.PAK").string()}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "This file cannot convert.\n");
  test::fs::remove(dir / "INDEX.PAK");
  r = run_program({"--list", (dir / "FOO.PAK").string()}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "file open error.[" + (dir / "INDEX.PAK").string() + "]\n");
}

}  // namespace
}  // namespace pak2bmp

// A folder that holds INDEX.PAK as the archive argument: ADV.PAK, ETC.PAK
// and OP.PAK of it are converted in this order, each as a run of its own.

#include <gtest/gtest.h>

#include <algorithm>

#include "run/op_fixture.hpp"

namespace pak2bmp {
namespace {

using test::fresh_dir;
using test::run_program;

std::vector<std::string> names_in(const test::fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : test::fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each BMP of the fixture holds its picture: 320 or 160 pixels a row (no
// padding), rows bottom-up from byte 1,078.
void expect_bmp_holds(const test::fs::path& file, const test::ExpectedPicture& p) {
  const auto b = test::read_file(file);
  ASSERT_EQ(b.size(), 1078u + p.pixels.size()) << file;
  const auto w = static_cast<std::size_t>(p.width);
  for (std::size_t r = 0; r < static_cast<std::size_t>(p.height); ++r) {
    const auto file_row = b.begin() + static_cast<std::ptrdiff_t>(1078 + (p.height - 1 - r) * w);
    ASSERT_TRUE(std::equal(file_row, file_row + static_cast<std::ptrdiff_t>(w),
                           p.pixels.begin() + static_cast<std::ptrdiff_t>(r * w)))
        << file << " row " << r;
  }
}

TEST(FolderRun, MissingArchivesAreNamedAndTheOthersConverted) {
  const auto dir = fresh_dir("folder_missing");
  // Lower-case names are found as the single-archive run finds them.
  const auto pics = test::write_op_set(dir / "game", "index.pak", "op.pak");
  const auto out_dir = dir / "out";
  test::fs::create_directories(out_dir);
  const auto game = (dir / "game").string();
  const auto r = run_program({"-o", out_dir.string(), game}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, test::op_countdown() + "\ncompleted!\n");
  EXPECT_EQ(r.err, "pak2bmp: " + game + "/ADV.PAK: not found; skipped\n" + "pak2bmp: " + game +
                       "/ETC.PAK: not found; skipped\n");
  std::vector<std::string> expected;
  for (const auto& p : pics) expected.push_back(p.stem + ".BMP");
  EXPECT_EQ(names_in(out_dir), expected);
  expect_bmp_holds(out_dir / "OP000.BMP", pics.front());
  expect_bmp_holds(out_dir / "OP020.BMP", pics.back());

  // A trailing separator names the same folder.
  const auto again = run_program({"-o", out_dir.string(), game + "/"}, dir);
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.out, r.out);
}

TEST(FolderRun, NoArchiveAtAllEndsWithStatus1) {
  const auto dir = fresh_dir("folder_empty");
  test::write_op_set(dir / "game");
  test::fs::remove(dir / "game" / "OP.PAK");
  const auto game = (dir / "game").string();
  const auto r = run_program({"-o", dir.string(), game}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pak2bmp: " + game + "/ADV.PAK: not found; skipped\npak2bmp: " + game +
                       "/ETC.PAK: not found; skipped\npak2bmp: " + game + "/OP.PAK: not found; skipped\n");
}

// A folder without INDEX.PAK is an archive path as before: its stem is the
// folder itself, so the index is looked for beside the folder.
TEST(FolderRun, FolderWithoutIndexIsAnArchivePathAsBefore) {
  const auto dir = fresh_dir("folder_no_index");
  test::fs::create_directories(dir / "game");
  const auto r = run_program({"-o", dir.string(), (dir / "game").string()}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "file open error.[" + (dir / "INDEX.PAK").string() + "]\n");
}

#ifdef MAKE_SAMPLES_BIN

std::string countdown(int entries, int digits) {
  std::string s;
  for (int n = entries - 1; n >= 0; --n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%*d\r", digits, n);
    s += buf;
  }
  return s;
}

int make_samples(const test::fs::path& dir) {
  const std::string cmd = "'" + std::string(MAKE_SAMPLES_BIN) + "' '" + dir.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(FolderRun, WholeGameInOneCall) {
  const auto dir = fresh_dir("folder_whole");
  ASSERT_EQ(make_samples(dir / "game"), 0);
  const auto out_dir = dir / "out";
  test::fs::create_directories(out_dir);
  const auto r = run_program({"-o", out_dir.string(), (dir / "game").string()}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, countdown(812, 3) + "\ncompleted!\n" + countdown(93, 2) + "\ncompleted!\n" + countdown(76, 2) +
                       "\ncompleted!\n");
  EXPECT_EQ(r.err, "");
  // Every picture the sample maker expects, and nothing else.
  std::vector<std::string> expected;
  for (const char* tag : {"OP", "ETC", "ADV"}) {
    const auto listing = test::read_file(dir / "game" / "expected" / (std::string(tag) + ".txt"));
    std::string text(listing.begin(), listing.end());
    std::size_t p = 0;
    while (p < text.size()) {
      const std::size_t nl = text.find('\n', p);
      const std::string line = text.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
      p = nl == std::string::npos ? text.size() : nl + 1;
      if (line.empty()) continue;
      std::string name = line.substr(0, line.find(' '));
      if (name.find('.') == std::string::npos) name += ".BMP";
      expected.push_back(name);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(out_dir), expected);
}

// A fatal error in the first archive ends the whole run at once: ADV's
// first picture cannot be created, and ETC and OP are not begun.
TEST(FolderRun, FatalErrorEndsEverything) {
  const auto dir = fresh_dir("folder_fatal");
  ASSERT_EQ(make_samples(dir / "game"), 0);
  const auto missing = dir / "no_such_folder";
  const auto r = run_program({"-o", missing.string(), (dir / "game").string()}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, 4), "811\r");
  EXPECT_EQ(r.out.find("completed!"), std::string::npos);
  EXPECT_EQ(r.out.find(" 92\r"), std::string::npos);
  const std::string tail = "file create errror.[" + missing.string() + "/ADV000.BMP]\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

#endif

}  // namespace
}  // namespace pak2bmp

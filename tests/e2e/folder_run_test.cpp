// A folder that holds INDEX.PAK as the archive argument: ADV.PAK, ETC.PAK
// and OP.PAK of it are converted in this order, each as a run of its own.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/console.hpp"
#include "support/op_fixture.hpp"

#ifdef PAK2BMP_HAVE_PNG
#include "support/png_reader.hpp"
#include "support/sample_sets.hpp"
#endif

namespace pak2bmp {
namespace {

using test::fresh_dir;
using test::run_program;

using test::names_in;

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
                       "/ETC.PAK: not found; skipped\n" + test::summary(game + "/OP.PAK", 33, out_dir.string() + "/"));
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

// A folder argument is always a game folder: without INDEX.PAK in it, the
// index message names DIR/INDEX.PAK, however the folder was written (not
// the current folder's INDEX.PAK, nor the one beside the folder).
TEST(FolderRun, FolderWithoutIndexNamesItsOwnIndex) {
  const auto dir = fresh_dir("folder_no_index");
  test::fs::create_directories(dir / "game");
  test::write_op_set(dir);  // an INDEX.PAK beside the folder, not in it
  for (const std::string& game : {(dir / "game").string(), (dir / "game").string() + "/",
                                  (dir / "game" / ".." / "game").string()}) {
    SCOPED_TRACE(game);
    const auto r = run_program({"-o", dir.string(), game}, dir);
    EXPECT_EQ(r.status, 1);
    const std::string index = test::join(game, "INDEX.PAK");
    EXPECT_EQ(r.out, "file open error.[" + index + "]\n");
    EXPECT_EQ(r.err, "pak2bmp: " + index + ": No such file or directory\n");
  }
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

struct SamplePicture {
  std::string name;  // as the sample maker lists it, e.g. "ADV01F.BMP"
  int width = 0;
  int height = 0;
};

// The sample maker's expected/TAG.txt: one "NAME W H" line per picture, in
// output order.
std::vector<SamplePicture> sample_listing(const test::fs::path& game, const std::string& tag) {
  const auto bytes = test::read_file(game / "expected" / (tag + ".txt"));
  std::vector<SamplePicture> out;
  std::string line;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\n') {
      SamplePicture p;
      char name[64] = {};
      if (std::sscanf(line.c_str(), "%63s %d %d", name, &p.width, &p.height) == 3) {
        p.name = name;
        if (p.name.find('.') == std::string::npos) p.name += ".BMP";
        out.push_back(p);
      }
      line.clear();
    } else {
      line += static_cast<char>(bytes[i]);
    }
  }
  return out;
}

TEST(FolderRun, WholeGameInOneCall) {
  const auto dir = fresh_dir("folder_whole");
  ASSERT_FALSE(test::sample_set("a", dir / "game").empty());
  const auto out_dir = dir / "out";
  test::fs::create_directories(out_dir);
  const auto r = run_program({"-o", out_dir.string(), (dir / "game").string()}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, countdown(812, 3) + "\ncompleted!\n" + countdown(93, 2) + "\ncompleted!\n" + countdown(76, 2) +
                       "\ncompleted!\n");
  const std::string game = (dir / "game").string(), out = out_dir.string() + "/";
  EXPECT_EQ(r.err, test::summary(game + "/ADV.PAK", int(sample_listing(dir / "game", "ADV").size()), out) +
                       test::summary(game + "/ETC.PAK", int(sample_listing(dir / "game", "ETC").size()), out) +
                       test::summary(game + "/OP.PAK", int(sample_listing(dir / "game", "OP").size()), out));
  // Every picture the sample maker expects, and nothing else.
  std::vector<std::string> expected;
  for (const char* tag : {"OP", "ETC", "ADV"}) {
    for (const auto& p : sample_listing(dir / "game", tag)) expected.push_back(p.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(out_dir), expected);
}

// The listing of a whole game: every picture the sample maker expects, with
// its size, in the order ADV, ETC, OP and in output order within each;
// nothing written.
TEST(FolderRun, WholeGameListing) {
  const auto dir = fresh_dir("folder_list");
  ASSERT_FALSE(test::sample_set("a", dir / "game").empty());
  const auto out_dir = dir / "out";
  test::fs::create_directories(out_dir);
  const auto r = run_program({"--list", "-o", out_dir.string(), (dir / "game").string()}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(names_in(out_dir).empty());
  std::vector<std::string> lines;
  for (std::size_t p = 0; p < r.out.size();) {
    const std::size_t nl = r.out.find('\n', p);
    ASSERT_NE(nl, std::string::npos) << "the listing ends without a newline";
    lines.push_back(r.out.substr(p, nl - p));
    p = nl + 1;
  }
  std::size_t i = 0;
  for (const char* tag : {"ADV", "ETC", "OP"}) {
    for (const auto& p : sample_listing(dir / "game", tag)) {
      ASSERT_LT(i, lines.size());
      const std::string head = p.name + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + " entry ";
      EXPECT_EQ(lines[i].substr(0, head.size()), head) << lines[i];
      ++i;
    }
  }
  EXPECT_EQ(i, lines.size());
}

#ifdef PAK2BMP_HAVE_PNG

// A whole game as PNG: each file holds the sample maker's picture (its
// expected/NAME.raw: 512 bytes of colour words, then the pixels).
TEST(FolderRun, WholeGameAsTransparentPng) {
  const auto dir = fresh_dir("folder_png");
  ASSERT_FALSE(test::sample_set("a", dir / "game").empty());
  const auto out_dir = dir / "out";
  test::fs::create_directories(out_dir);
  const auto r =
      run_program({"--format", "png", "--transparent", "-o", out_dir.string(), (dir / "game").string()}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* tag : {"OP", "ETC", "ADV"}) {
    for (const auto& p : sample_listing(dir / "game", tag)) {
      SCOPED_TRACE(p.name);
      const std::string stem = p.name.substr(0, p.name.find('.'));
      auto raw = test::read_file(dir / "game" / "expected" / (p.name + ".raw"));
      if (raw.empty()) raw = test::read_file(dir / "game" / "expected" / (stem + ".raw"));
      ASSERT_EQ(raw.size(), 512u + std::size_t(p.width) * std::size_t(p.height));
      const auto d = test::decode_png(test::read_file(out_dir / (stem + ".PNG")));
      ASSERT_EQ(d.error, "");
      EXPECT_EQ(d.width, std::uint32_t(p.width));
      EXPECT_EQ(d.height, std::uint32_t(p.height));
      EXPECT_EQ(d.plte, test::plte_of(std::vector<std::uint8_t>(raw.begin(), raw.begin() + 512)));
      EXPECT_EQ(d.pixels, std::vector<std::uint8_t>(raw.begin() + 512, raw.end()));
      EXPECT_EQ(d.trns, std::vector<std::uint8_t>{0});
    }
  }
}

#endif

// A fatal error in the first archive ends the whole run at once: ADV's
// first picture cannot be created (the output folder cannot be made under a
// file), and ETC and OP are not begun.
TEST(FolderRun, FatalErrorEndsEverything) {
  const auto dir = fresh_dir("folder_fatal");
  ASSERT_FALSE(test::sample_set("a", dir / "game").empty());
  test::write_file(dir / "a_file", {1});
  const auto missing = dir / "a_file" / "out";
  const auto r = run_program({"-o", missing.string(), (dir / "game").string()}, dir);
  EXPECT_EQ(r.err, "pak2bmp: cannot make the folder " + missing.string() + ": Not a directory\n");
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

// End to end: the built program repacks the sample maker's sets. On both
// sets and the sharing set every picture gets the maker's edit at once; the
// program must apply or refuse each as the maker says, and converting the
// new set (with the program, read back by the tests' own BMP reader) must
// give every applied edit and every other picture as the maker placed it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/bmp_reader.hpp"
#include "support/sample_sets.hpp"

#if defined(MAKE_SAMPLES_BIN) && !defined(_WIN32)

namespace pak2bmp::test {
namespace {

struct Result {
  int status = -1;
  std::string err;
};

Result run(const std::string& args, const fs::path& logs) {
  fs::create_directories(logs);
  const std::string cmd = shell_quoted(PAK2BMP_BIN) + " " + args + " </dev/null >" + shell_quoted(logs / "out.txt") +
                          " 2>" + shell_quoted(logs / "err.txt");
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const auto err = read_file(logs / "err.txt");
  r.err.assign(err.begin(), err.end());
  return r;
}

class RepackRun : public testing::TestWithParam<std::string> {};

TEST_P(RepackRun, AppliesOrRefusesTheEditOfEveryPicture) {
  const fs::path dir = fresh_dir("e2e-repack/" + GetParam());
  const fs::path game = sample_set(GetParam(), dir / "game");
  ASSERT_FALSE(game.empty());
  const auto expected = expected_pictures(game);
  const auto hints = repack_hints(game);
  ASSERT_EQ(hints.size(), expected.size());
  std::map<std::string, RawPicture> edits;
  fs::create_directories(dir / "edits");
  for (const RepackHint& h : hints) {
    RawPicture p = expected.at(h.name);
    p.pixels.at(static_cast<std::size_t>(h.y * p.width + h.x)) = static_cast<std::uint8_t>(h.value);
    write_file(dir / "edits" / h.name, bmp_of(p));
    edits[h.name] = by_colour(p, expected.at(h.name));
  }
  const Result r = run("--repack " + shell_quoted(dir / "edits") + " -o " + shell_quoted(dir / "out") + " " +
                           shell_quoted(game),
                       dir / "logs");
  int refused = 0;
  for (const RepackHint& h : hints) {
    const std::string line = line_for(r.err, h.name);
    if (h.applied) {
      EXPECT_EQ(line.rfind("pak2bmp: " + h.name + ": applied (", 0), 0u) << line;
    } else {
      ++refused;
      EXPECT_NE(line.find(": refused: "), std::string::npos) << h.name << ": " << line;
      EXPECT_NE(line.find(h.text), std::string::npos) << h.name << ": " << line;
    }
  }
  EXPECT_EQ(r.status, refused > 0 ? 2 : 0);
  EXPECT_NE(r.err.find(std::to_string(hints.size() - refused) + " applied, " + std::to_string(refused) + " refused"),
            std::string::npos);

  fs::create_directories(dir / "pictures");
  const Result again = run("-o " + shell_quoted(dir / "pictures") + " " + shell_quoted(dir / "out"), dir / "logs-conv");
  EXPECT_EQ(again.status, 0) << again.err;
  for (const RepackHint& h : hints) {
    const RawPicture& want = h.applied ? edits.at(h.name) : expected.at(h.name);
    const BmpFile got = read_bmp(dir / "pictures" / h.name);
    ASSERT_TRUE(got.error.empty()) << h.name << ": " << got.error;
    EXPECT_EQ(got.pixels, want.pixels) << h.name;
    for (std::size_t i = 0; i < 256; ++i) {
      const Rgba c = shown(want.palette, i);
      EXPECT_EQ(got.palette[4 * i + 2], c.r) << h.name << " colour " << i;
      EXPECT_EQ(got.palette[4 * i + 1], c.g) << h.name << " colour " << i;
      EXPECT_EQ(got.palette[4 * i], c.b) << h.name << " colour " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, RepackRun, testing::Values("a", "b", "sharing"));

// The command line: statuses, the dry run, a folder that is the game.
TEST(RepackCommand, StatusesAndTheDryRun) {
  const fs::path dir = fresh_dir("e2e-repack/command");
  const fs::path game = sample_set("a", dir / "game");
  const auto expected = expected_pictures(game);
  fs::create_directories(dir / "edits");
  RawPicture p = expected.at("OP000.BMP");
  p.pixels[500] = static_cast<std::uint8_t>(p.pixels[500] % 250 + 1);
  write_file(dir / "edits" / "op000.bmp", bmp_of(p));
  const std::string base = "--repack " + shell_quoted(dir / "edits") + " -o ";

  // The dry run reports and writes nothing.
  Result r = run(base + shell_quoted(dir / "dry") + " --list " + shell_quoted(game), dir / "logs-dry");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "pak2bmp: op000.bmp: applied (1 pixel changed)\n"
                   "pak2bmp: repack: 1 applied, 0 refused, 0 warnings; nothing written (--list)\n");
  EXPECT_FALSE(fs::exists(dir / "dry"));

  // A clean repack: status 0; the game as it was.
  const auto game_op = read_file(game / "OP.PAK");
  r = run(base + shell_quoted(dir / "out") + " " + shell_quoted(game), dir / "logs-out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "OP.PAK"));
  EXPECT_TRUE(read_file(game / "OP.PAK") == game_op);

  // A name that is no picture warns: status 2.
  write_file(dir / "edits" / "notes.txt", {'x'});
  r = run(base + shell_quoted(dir / "out") + " " + shell_quoted(game), dir / "logs-warn");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("pak2bmp: notes.txt: not a picture of this game; ignored\n"), std::string::npos) << r.err;

  // The output folder may not be the game's: status 1, nothing written.
  r = run(base + shell_quoted(game) + " " + shell_quoted(game), dir / "logs-same");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the output folder is the game folder"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(game / "OP.PAK") == game_op);

  // --repack needs -o and the game.
  r = run("--repack " + shell_quoted(dir / "edits") + " " + shell_quoted(game), dir / "logs-no-out");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--repack needs -o OUT"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace pak2bmp::test

#endif

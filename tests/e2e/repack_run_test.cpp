// End to end: the built program repacks the sample maker's sets. On both
// sets and the sharing set every picture gets the maker's edit at once; the
// program must apply or refuse each as the maker says, and converting the
// new set (with the program, read back by the tests' own BMP reader) must
// give every applied edit and every other picture as the maker placed it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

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
  EXPECT_NE(r.err.find(std::to_string(hints.size() - refused) + " applied, 0 unchanged, " + std::to_string(refused) + " refused"),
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

// The line an applied edit of the form must have: "applied (" and its
// counts, each as the line says it.
std::string counts_of(const EditForm& f) {
  std::string s;
  if (f.pixels > 0) s = std::to_string(f.pixels) + (f.pixels == 1 ? " pixel changed" : " pixels changed");
  if (f.words > 0) {
    s += (s.empty() ? "" : "; ") + std::to_string(f.words) + (f.words == 1 ? " colour word changed" : " colour words changed");
  }
  return s;
}

// The sample maker's edit of every picture in one form an image editor
// saves (a paletted file with a palette of its own order, true colour,
// drawn outside a composite's sprites, a colour-map change as a palette
// entry and as true colour): all of a set in one repack, each edit applied
// with the counts the maker gives, and the new set converting to every edit
// and every other picture as it was.
class RepackForms : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(RepackForms, EveryPictureIsApplied) {
  const auto& [set, form] = GetParam();
  const fs::path dir = fresh_dir("e2e-forms/" + set + "-" + form);
  const fs::path game = sample_set(set, dir / "game");
  ASSERT_FALSE(game.empty());
  const auto expected = expected_pictures(game);
  std::vector<EditForm> edits;
  for (const EditForm& f : edit_forms(game)) {
    if (f.form == form) edits.push_back(f);
  }
  ASSERT_FALSE(edits.empty());
  const fs::path folder = dir / "edits";
  fs::create_directories(folder);
  std::map<std::string, RawPicture> want;
  for (const EditForm& f : edits) {
    write_file(folder / f.name, form_file(f, expected.at(f.name)));
    want[f.name] = form_result(f, expected.at(f.name));
  }
  const fs::path out = dir / "out";
  const Result r = run("--repack " + shell_quoted(folder) + " -o " + shell_quoted(out) + " " + shell_quoted(game),
                       dir / "logs");
  EXPECT_EQ(r.status, 0);
  int wrong = 0;
  for (const EditForm& f : edits) {
    const std::string line = line_for(r.err, f.name);
    const std::string prefix = "pak2bmp: " + f.name + ": applied (" + counts_of(f);
    const bool right = line.rfind(prefix, 0) == 0 && (f.words > 0 || line.find("colour word") == std::string::npos);
    if (!right && wrong++ < 5) ADD_FAILURE() << line << "\n  wanted: " << prefix << "...";
  }
  EXPECT_EQ(wrong, 0) << "of " << edits.size() << " edits";
  ASSERT_EQ(r.status, 0);

  const fs::path pictures = dir / "pictures";
  fs::create_directories(pictures);
  const Result again = run("-q -o " + shell_quoted(pictures) + " " + shell_quoted(out), dir / "logs-conv");
  EXPECT_EQ(again.status, 0) << again.err;
  int differ = 0;
  for (const auto& [name, original] : expected) {
    const auto it = want.find(name);
    const RawPicture& w = it != want.end() ? it->second : original;
    const BmpFile got = read_bmp(pictures / name);
    bool same = got.error.empty() && got.pixels == w.pixels;
    for (std::size_t i = 0; same && i < 256; ++i) {
      const Rgba c = shown(w.palette, i);
      same = got.palette[4 * i + 2] == c.r && got.palette[4 * i + 1] == c.g && got.palette[4 * i] == c.b;
    }
    if (!same && differ++ < 5) ADD_FAILURE() << name << ": not the picture it must be";
  }
  EXPECT_EQ(differ, 0);
  fs::remove_all(dir);
}

std::string form_test_name(const testing::TestParamInfo<std::tuple<std::string, std::string>>& i) {
  std::string name = std::get<0>(i.param) + "_" + std::get<1>(i.param);
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

const auto kFormSets = testing::Values("a", "b", "sharing");
// Every form an editor saves: the palette reordered or merged, true colour,
// drawing outside the sprites, a colour-map change, the same in true colour.
INSTANTIATE_TEST_SUITE_P(Forms, RepackForms,
                         testing::Combine(kFormSets,
                                          testing::Values("palette", "rgb", "outside", "recolour", "recolour-rgb")),
                         form_test_name);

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
                   "pak2bmp: repack: 1 applied, 0 unchanged, 0 refused, 0 warnings; nothing written (--list)\n");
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

// The built program's command line on the sample maker's sets: several
// archives in one call, -q, -n, --only (with and without --list) and the
// closing summary, as a table of command lines and their results; and the
// pictures --only chooses, compared byte for byte with a full run on both
// sample sets.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/png.hpp"
#include "support/console.hpp"
#include "support/op_fixture.hpp"
#include "support/sample_sets.hpp"

#ifdef MAKE_SAMPLES_BIN

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;
using test::fresh_dir;
using test::names_in;
using test::run_program;

void make_samples(const fs::path& dir, char set) {
  ASSERT_FALSE(test::sample_set(std::string(1, set), dir).empty());
}

// The names the sample maker lists for an archive (expected/TAG.txt), in
// output order, with ".BMP".
std::vector<std::string> sample_names(const fs::path& game, const std::string& tag) {
  const auto bytes = test::read_file(game / "expected" / (tag + ".txt"));
  std::vector<std::string> names;
  std::string line;
  for (const std::uint8_t b : bytes) {
    if (b != '\n') {
      line += static_cast<char>(b);
      continue;
    }
    std::string name = line.substr(0, line.find(' '));
    if (name.find('.') == std::string::npos) name += ".BMP";
    names.push_back(name);
    line.clear();
  }
  return names;
}

// The countdown of one run and its completion message.
std::string run_text(int entries, int digits) {
  std::string s;
  for (int n = entries - 1; n >= 0; --n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%*d\r", digits, n);
    s += buf;
  }
  return s + "\ncompleted!\n";
}

std::map<std::string, std::vector<std::uint8_t>> files_in(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& name : names_in(dir)) files[name] = test::read_file(dir / name);
  return files;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir(std::string("command_line_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    make_samples(game(), 'a');
    for (const char* tag : {"ADV", "ETC", "OP"}) counts_[tag] = static_cast<int>(sample_names(game(), tag).size());
  }
  fs::path game() const { return dir_ / "game"; }
  fs::path out() const { return dir_ / "out"; }

  // {game} and {out} are the two folders; {ADV}, {ETC} and {OP} the
  // countdown and completion message of a run on that archive; {ADV#},
  // {ETC#} and {OP#} the number of its pictures.
  std::string fill(std::string text) const {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"{game}", game().string()},       {"{out}", out().string()},          {"{ADV}", run_text(812, 3)},
        {"{ETC}", run_text(93, 2)},        {"{OP}", run_text(76, 2)},
    };
    for (const auto& [tag, n] : counts_) keys.emplace_back("{" + tag + "#}", std::to_string(n));
    for (const auto& [key, value] : keys) {
      for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }

  fs::path dir_;
  std::map<std::string, int> counts_;
};

TEST_F(CommandLine, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    int pictures;  // in {out} afterwards; -1: {out} is not there
    bool keep_out = false;  // run over what the case before left in {out}
    std::string within;     // count the pictures in this folder of {out}
  };
  const std::string all = std::to_string(counts_["ADV"] + counts_["ETC"] + counts_["OP"]);
  const std::string adv_sum = "pak2bmp: {game}/ADV.PAK: {ADV#} pictures written to {out}/\n";
  const std::string index_named =
      "pak2bmp: {game}/INDEX.PAK is the index of the archives, not one of them: name ADV.PAK, ETC.PAK or OP.PAK "
      "beside it, or their folder {game}\n";
  const std::vector<Case> cases = {
      {"data/*.PAK: every archive in turn; INDEX.PAK is none, and that is said",
       {"-o", "{out}", "{game}/ADV.PAK", "{game}/ETC.PAK", "{game}/INDEX.PAK", "{game}/OP.PAK"},
       0, "{ADV}{ETC}This file cannot convert.\n{OP}",
       adv_sum + "pak2bmp: {game}/ETC.PAK: {ETC#} pictures written to {out}/\n" + index_named +
           "pak2bmp: {game}/OP.PAK: {OP#} pictures written to {out}/\n",
       std::stoi(all), false, ""},
      {"the index alone", {"-o", "{out}", "{game}/INDEX.PAK"}, 0, "This file cannot convert.\n", index_named, -1,
       false, ""},
      {"a folder mistyped: named as the mistake, beside the index's open message (none here)",
       {"-o", "{out}", "nosuchdir"}, 1, "file open error.[INDEX.PAK]\n", "pak2bmp: nosuchdir: No such file or folder\n",
       -1, false, ""},
      {"numbers in one form: -j 08 and -j 032 alike",
       {"-q", "-j", "08", "--only", "OP000", "-o", "{out}", "{game}/OP.PAK", "-j032"}, 0, "", "", 1, false, ""},
      {"quiet, a game folder, the folder made", {"-qo{out}/a/b", "{game}"}, 0, "", "", std::stoi(all), false, "a/b"},
      {"--only across a game folder",
       {"--only", "ADV01*", "--only", "etc00a", "-o", "{out}", "{game}"},
       0, "{ADV}{ETC}{OP}",
       "pak2bmp: {game}/ADV.PAK: 16 pictures written to {out}/, 796 not chosen\n"
       "pak2bmp: {game}/ETC.PAK: 1 picture written to {out}/, " +
           std::to_string(counts_["ETC"] - 1) + " not chosen\n" + "pak2bmp: {game}/OP.PAK: 0 pictures written to {out}/, {OP#} not chosen\n",
       17, false, ""},
      {"the listing of one picture", {"--list", "--only=ADV01F", "{game}/ADV.PAK"}, 0,
       "ADV01F.BMP 96x40 entry 31 composite\n", "", -1, false, ""},
      {"a full run", {"-o", "{out}", "{game}/ADV.PAK"}, 0, "{ADV}", adv_sum, counts_["ADV"], false, ""},
      {"-n over it keeps every file", {"-n", "-o", "{out}", "{game}/ADV.PAK"}, 0, "{ADV}",
       "pak2bmp: {game}/ADV.PAK: 0 pictures written to {out}/, {ADV#} kept\n", counts_["ADV"], true, ""},
      {"-qn over it says nothing", {"-qn", "--output", "{out}", "{game}/ADV.PAK"}, 0, "", "", counts_["ADV"], true, ""},
      {"-- ends the options", {"-q", "-o", "{out}", "--", "-q"}, 1, "file open error.[INDEX.PAK]\n",
       "pak2bmp: -q: No such file or folder\n", -1, false, ""},
      {"no archive and no terminal: the usage, naming the folder form and --help", {}, 1, "",
       "usage: pak2bmp [options] ARCHIVE|FOLDER...  (ADV.PAK, ETC.PAK or OP.PAK, or a folder that holds\n"
       "       INDEX.PAK for all three; see pak2bmp --help)\n",
       -1, false, ""},
      {"an unknown option", {"--quite", "{game}/OP.PAK"}, 1, "", "pak2bmp: unknown option --quite (see --help)\n", -1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.keep_out) fs::remove_all(out());
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(fill(a));
    const auto r = run_program(args, dir_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, fill(c.out));
    EXPECT_EQ(r.err, fill(c.err));
    if (c.pictures >= 0) {
      EXPECT_EQ(static_cast<int>(names_in(out() / c.within).size()), c.pictures);
    } else {
      EXPECT_FALSE(fs::exists(out()));
    }
  }
}

#ifdef PAK2BMP_HAVE_PNG
TEST_F(CommandLine, OnlyChoosesByTheNameInTheChosenFormat) {
  const auto r = run_program({"-q", "--format=png", "--only", "*.png", "--only", "ADV000.BMP", "-o", out().string(),
                              (game() / "OP.PAK").string()},
                             dir_);
  EXPECT_EQ(r.status, 2);  // "ADV000.BMP" chose nothing
  EXPECT_EQ(r.err, "pak2bmp: --only ADV000.BMP: no picture matched\n");
  EXPECT_EQ(static_cast<int>(names_in(out()).size()), counts_["OP"]);
  // A pattern that names the pictures as BMP files in a PNG run says so.
  const auto listed = run_program({"--list", "--format", "png", "--only", "OP000.BMP", game().string()}, dir_);
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err,
            "pak2bmp: --only OP000.BMP: no picture matched; it matches .BMP names, and the pictures of this run are "
            ".PNG (--format png)\n");
}
#endif

// --only against a full run, byte for byte, on both sample sets: the
// pictures chosen are exactly the full run's files of those names, also
// where a picture depends on what an earlier one left in the workspace
// (ADV 793 and 792's palette, the second picture of a split ETC quarter
// set, sheets read past their decoded bytes). Each ETC picture is chosen
// alone once.
class OnlyAgainstFullRun : public ::testing::TestWithParam<char> {};

TEST_P(OnlyAgainstFullRun, SameBytes) {
  const auto dir = fresh_dir(std::string("only_full_") + GetParam());
  make_samples(dir / "game", GetParam());
  const auto full_dir = dir / "full";
  const auto full_run = run_program({"-o", full_dir.string(), (dir / "game").string()}, dir);
  ASSERT_EQ(full_run.status, 0) << full_run.err;
  const auto full = files_in(full_dir);

  // Each choice is a list of names, or of prefixes ending in '*', so that
  // what it chooses is worked out here without the program's matcher.
  std::vector<std::vector<std::string>> choices = {
      {"ADV319"}, {"ADV318", "ADV319"}, {"ADV000", "adv007", "ADV00F"}, {"ADV3*"}, {"OP0*"}, {"op*", "ETC01*"},
  };
  for (const std::string& name : sample_names(dir / "game", "ETC")) choices.push_back({name.substr(0, 6)});
  for (const auto& choice : choices) {
    std::string trace;
    for (const auto& p : choice) trace += p + " ";
    SCOPED_TRACE(trace);
    std::set<std::string> wanted;
    for (const auto& [name, bytes] : full) {
      for (std::string p : choice) {
        for (char& ch : p) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const bool prefix = p.back() == '*';
        const std::string stem = name.substr(0, name.find('.'));
        if (prefix ? name.rfind(p.substr(0, p.size() - 1), 0) == 0 : stem == p) wanted.insert(name);
      }
    }
    ASSERT_FALSE(wanted.empty());
    const auto only_dir = dir / "only";
    fs::remove_all(only_dir);
    std::vector<std::string> args = {"-q", "-o", only_dir.string()};
    for (const auto& p : choice) args.insert(args.end(), {"--only", p});
    args.push_back((dir / "game").string());
    const auto r = run_program(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto got = files_in(only_dir);
    EXPECT_EQ(got.size(), wanted.size());
    for (const auto& name : wanted) {
      const auto it = got.find(name);
      ASSERT_NE(it, got.end()) << name << " not written";
      EXPECT_TRUE(it->second == full.at(name)) << name << " differs from the full run's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothSets, OnlyAgainstFullRun, ::testing::Values('a', 'b'),
                         [](const ::testing::TestParamInfo<char>& info) { return std::string(1, info.param); });

}  // namespace
}  // namespace pak2bmp

#endif  // MAKE_SAMPLES_BIN

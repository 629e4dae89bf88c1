#include "cli/run.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "convert/index.hpp"
#include "platform/platform.hpp"
#include "support/console.hpp"
#include "support/op_fixture.hpp"

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;
using test::op_countdown;
using test::write_file;
using test::write_op_set;

// The fixture set converts to 33 pictures, OP000 to OP020.
constexpr std::size_t kSetPictures = 33;

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(PAK2BMP_TEST_TMP) / ("run_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "out");
    env_ = platform_env();
    env_.choose_archive = [this](std::FILE*) { return choice_; };
  }
  void write_set(const std::string& index_name = "INDEX.PAK", const std::string& pak_name = "OP.PAK") {
    write_op_set(dir_ / "data", index_name, pak_name);
  }
  int run_with(std::vector<std::string> args) {
    env_.out = std::tmpfile();
    env_.err = std::tmpfile();
    status_ = run(args, env_);
    out_text_ = test::stream_text(env_.out);
    err_text_ = test::stream_text(env_.err);
    std::fclose(env_.out);
    std::fclose(env_.err);
    return status_;
  }
  std::set<std::string> files_in(const fs::path& p) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.insert(e.path().filename().string());
    return names;
  }
  std::string data(const std::string& name) { return (dir_ / "data" / name).string(); }
  std::string out_dir() { return (dir_ / "out").string(); }

  fs::path dir_;
  RunEnv env_;
  std::optional<std::string> choice_;
  int status_ = -1;
  std::string out_text_, err_text_;
};

TEST_F(RunTest, ConvertsAnOpArchive) {
  write_set();
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 0) << err_text_;
  EXPECT_EQ(out_text_, op_countdown() + "\ncompleted!\n");
  EXPECT_EQ(err_text_, test::summary(data("OP.PAK"), 33, out_dir() + "/"));
  const auto names = files_in(dir_ / "out");
  ASSERT_EQ(names.size(), kSetPictures);
  EXPECT_TRUE(names.count("OP000.BMP"));
  EXPECT_TRUE(names.count("OP020.BMP"));
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP006.BMP"), 20278u);  // entry 21: 160 x 120
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP020.BMP"), 77878u);  // entry 49: 320 x 240
}

// Without -o: the current folder on POSIX, whatever the program's path; the
// Windows rule, the program's own folder, where the platform asks for it
// (and the current folder for a program path without a folder). The
// extension given is replaced by .PAK.
TEST_F(RunTest, DefaultOutputFolderAndTheExtensionIsReplaced) {
  write_set();
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "cwd");
  const std::string program = (dir_ / "bin" / "pak2bmp").string();
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "cwd");
  const auto run_here = [&](std::vector<std::string> args) {
    const int status = run_with(std::move(args));
    fs::current_path(before);
    return status;
  };
  ASSERT_FALSE(env_.pictures_beside_program);  // the POSIX program's rule
  EXPECT_EQ(run_here({program, data("OP.BAK")}), 0) << err_text_;
  EXPECT_EQ(err_text_, test::summary(data("OP.PAK"), 33, "the current folder"));
  EXPECT_EQ(files_in(dir_ / "cwd").size(), kSetPictures);
  EXPECT_TRUE(fs::is_empty(dir_ / "bin"));
  // The gallery page goes there too, and the closing line says where.
  fs::remove_all(dir_ / "cwd");
  fs::create_directories(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  EXPECT_EQ(run_here({program, "--gallery", data("OP.PAK")}), 0) << err_text_;
  EXPECT_EQ(err_text_, test::summary(data("OP.PAK"), 33, "the current folder") +
                           "pak2bmp: gallery page written to index.html in the current folder\n");
  EXPECT_TRUE(fs::exists(dir_ / "cwd" / "index.html"));

  env_.pictures_beside_program = true;  // the Windows program's rule
  EXPECT_EQ(run_with({program, data("OP.BAK")}), 0) << err_text_;
  EXPECT_EQ(err_text_, test::summary(data("OP.PAK"), 33, (dir_ / "bin").string() + "/"));
  EXPECT_EQ(files_in(dir_ / "bin").size(), kSetPictures);
  fs::remove_all(dir_ / "cwd");
  fs::create_directories(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  EXPECT_EQ(run_here({"pak2bmp", data("OP.PAK")}), 0) << err_text_;
  EXPECT_EQ(files_in(dir_ / "cwd").size(), kSetPictures);
}

TEST_F(RunTest, FatalMessagesAndStatuses) {
  // Without INDEX.PAK: the index message, whatever the archive's name, and
  // the system's reason on standard error; also for an argument without
  // extension or with another that stands for an archive there.
  write_file(dir_ / "data" / "FOO.PAK", {1, 2, 3});
  for (const std::string& given : {data("FOO.PAK"), data("FOO"), data("foo.bak")}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(run_with({"pak2bmp", given}), 1);
    EXPECT_EQ(out_text_, "file open error.[" + data("INDEX.PAK") + "]\n");
    EXPECT_EQ(err_text_, "pak2bmp: " + data("INDEX.PAK") + ": No such file or directory\n");
  }
  fs::remove(dir_ / "data" / "FOO.PAK");
  write_set();
  fs::remove(dir_ / "data" / "OP.PAK");
  // The archive missing: the other message, with '!'; the argument, of
  // which nothing exists, is what the reason line names.
  EXPECT_EQ(run_with({"pak2bmp", data("OP.PAK")}), 1);
  EXPECT_EQ(out_text_, "file open error![" + data("OP.PAK") + "]\n");
  EXPECT_EQ(err_text_, "pak2bmp: " + data("OP.PAK") + ": No such file or folder\n");
  // An argument that exists while the archive it stands for does not: the
  // archive's reason.
  write_file(dir_ / "data" / "OP.BAK", {1});
  EXPECT_EQ(run_with({"pak2bmp", data("OP.BAK")}), 1);
  EXPECT_EQ(out_text_, "file open error![" + data("OP.PAK") + "]\n");
  EXPECT_EQ(err_text_, "pak2bmp: " + data("OP.PAK") + ": No such file or directory\n");
  // Present but unrecognised: status 0, no completion message.
  write_file(dir_ / "data" / "FOO.PAK", {1, 2, 3});
  EXPECT_EQ(run_with({"pak2bmp", data("FOO.pak")}), 0);
  EXPECT_EQ(out_text_, "This file cannot convert.\n");
  EXPECT_EQ(err_text_, "");
}

TEST_F(RunTest, CancelledChoiceEndsQuietly) {
  write_set();
  choice_ = std::nullopt;
  EXPECT_EQ(run_with({"pak2bmp"}), 1);
  EXPECT_EQ(out_text_, "");
  choice_ = data("OP.PAK");
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir()}), 0);
  EXPECT_EQ(files_in(dir_ / "out").size(), kSetPictures);
}

TEST_F(RunTest, WorkspaceThatCannotBeAllocated) {
  write_set();
  env_.make_workspace = []() -> std::unique_ptr<Workspace> { throw std::bad_alloc(); };
  EXPECT_EQ(run_with({"pak2bmp", data("OP.PAK")}), 1);
  EXPECT_EQ(out_text_, std::string(platform::memory_message()));
  EXPECT_EQ(err_text_, "pak2bmp: Cannot allocate memory\n");
}

// -o makes the folder and its parents; one that cannot be made (under a
// file) gives the create message of the first picture, after the system's
// reason on standard error.
TEST_F(RunTest, OutputFolderIsMadeOrSaysWhyNot) {
  write_set();
  const std::string deep = (dir_ / "new" / "deeper").string();
  EXPECT_EQ(run_with({"pak2bmp", "--output", deep, data("OP.PAK")}), 0) << err_text_;
  EXPECT_EQ(files_in(deep).size(), kSetPictures);
  EXPECT_EQ(err_text_, test::summary(data("OP.PAK"), 33, deep + "/"));

  const std::string under_file = data("OP.PAK") + "/out";
  EXPECT_EQ(run_with({"pak2bmp", "--output", under_file, data("OP.PAK")}), 1);
  // The countdown up to entry 6, whose first picture is OP000.
  std::string expected;
  char buf[8];
  for (int v = 75; v >= 75 - 6; --v) {
    std::snprintf(buf, sizeof buf, "%2d\r", v);
    expected += buf;
  }
  EXPECT_EQ(out_text_, expected + "file create errror.[" + under_file + "/OP000.BMP]\n");
  EXPECT_EQ(err_text_, "pak2bmp: cannot make the folder " + under_file + ": Not a directory\n");
  // A listing writes nothing and makes no folder.
  const std::string unmade = (dir_ / "unmade").string();
  EXPECT_EQ(run_with({"pak2bmp", "--list", "-o", unmade, data("OP.PAK")}), 0);
  EXPECT_FALSE(fs::exists(unmade));
}

// Command lines of the same shape, run in process on the fixture set (33
// pictures, OP000 to OP020). In the texts, {data} and {out} stand for the
// two folders and {run} for the countdown and completion message of one
// OP run.
TEST_F(RunTest, CommandLineTable) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::size_t pictures;  // in {out} afterwards
  };
  const std::string sum = "pak2bmp: {data}/OP.PAK: 33 pictures written to {out}/\n";
  const std::vector<Case> cases = {
      {"summary", {"-o", "{out}", "{data}/OP.PAK"}, 0, "{run}", sum, 33},
      {"quiet: nothing but what went wrong", {"-q", "-o{out}", "{data}/OP.PAK"}, 0, "", "", 33},
      {"quiet, long", {"--quiet", "--output={out}", "{data}/OP.PAK"}, 0, "", "", 33},
      {"several archives, each with its countdown and summary",
       {"-o", "{out}", "{data}/OP.PAK", "{data}/OP.BAK"},
       0, "{run}{run}", sum + sum, 33},
      {"options after the archives", {"{data}/OP.PAK", "-qo", "{out}"}, 0, "", "", 33},
      {"the index among archives: cannot convert, status 0, and what to name instead",
       {"-o", "{out}", "{data}/OP.PAK", "{data}/INDEX.PAK"},
       0, "{run}This file cannot convert.\n",
       sum + "pak2bmp: {data}/INDEX.PAK is the index of the archives, not one of them: name ADV.PAK, ETC.PAK or "
             "OP.PAK beside it, or their folder {data}\n",
       33},
      {"a fatal error ends the run at once",
       {"-o", "{out}", "{data}/none/OP.PAK", "{data}/OP.PAK"},
       1, "file open error.[{data}/none/INDEX.PAK]\n", "pak2bmp: {data}/none/OP.PAK: No such file or folder\n", 0},
      {"a fatal error after a finished archive",
       {"-q", "-o", "{out}", "{data}/OP.PAK", "{data}/none/OP.PAK"},
       1, "file open error.[{data}/none/INDEX.PAK]\n", "pak2bmp: {data}/none/OP.PAK: No such file or folder\n", 33},
      // Messages that name the mistake.
      {"a mistyped folder: the argument named, with the index's open message where none is",
       {"-o", "{out}", "{data}/none/nosuchdir"},
       1, "file open error.[{data}/none/INDEX.PAK]\n", "pak2bmp: {data}/none/nosuchdir: No such file or folder\n",
       0},
      {"a mistyped archive beside the index: the archive's open message, the argument named",
       {"-o", "{out}", "{data}/OPP.PAK"},
       1, "file open error![{data}/OPP.PAK]\n", "pak2bmp: {data}/OPP.PAK: No such file or folder\n", 0},
      {"the index in lower case, by another extension", {"-o", "{out}", "{data}/index.bak"}, 0,
       "This file cannot convert.\n",
       "pak2bmp: {data}/index.bak is the index of the archives, not one of them: name ADV.PAK, ETC.PAK or OP.PAK "
       "beside it, or their folder {data}\n",
       0},
      {"--gallery: the closing line names the page",
       {"--gallery", "-o", "{out}", "{data}/OP.PAK"},
       0, "{run}", sum + "pak2bmp: gallery page written to {out}/index.html\n", 34},
      {"--gallery, quiet", {"-q", "--gallery", "-o", "{out}", "{data}/OP.PAK"}, 0, "", "", 34},
      {"--only naming the other format's files",
       {"--list", "--only", "OP000.PNG", "--only", "op02*.png", "--only", "OP0?0.BMP", "{data}/OP.PAK"},
       2, "OP000.BMP 160x120 entry 6 image block\nOP010.BMP 320x240 entry 33 image block (whole entry)\n"
       "OP020.BMP 320x240 entry 49 image block (whole entry)\n",
       "pak2bmp: --only OP000.PNG: no picture matched; it matches .PNG names, and the pictures of this run are .BMP "
       "(--format bmp)\npak2bmp: --only op02*.png: no picture matched; it matches .PNG names, and the pictures of "
       "this run are .BMP (--format bmp)\n",
       0},
      {"numbers with leading zeros", {"-q", "-j", "032", "-o", "{out}", "{data}/OP.PAK"}, 0, "", "", 33},
      {"numbers with leading zeros, short and long", {"-qj08", "--jobs=0001", "-o", "{out}", "{data}/OP.PAK"}, 0, "",
       "", 33},
      {"a number out of range however written", {"-q", "-j", "033", "-o", "{out}", "{data}/OP.PAK"}, 1, "",
       "pak2bmp: bad number of jobs 033 (1 to 32) (see --help)\n", 0},
      {"a game folder among the arguments",
       {"-q", "-o", "{out}", "{data}", "{data}/OP.PAK"},
       2, "", "pak2bmp: {data}/ADV.PAK: not found; skipped\npak2bmp: {data}/ETC.PAK: not found; skipped\n", 33},
      {"--only: shell patterns in any case, numbering unchanged (OP000 to OP00F are 16)",
       {"--only", "op00?", "--only=OP01F", "-o", "{out}", "{data}/OP.PAK"},
       0, "{run}", "pak2bmp: {data}/OP.PAK: 17 pictures written to {out}/, 16 not chosen\n", 17},
      {"--only without its extension or with it",
       {"-q", "--only", "OP020", "--only", "op01?.bmp", "-o", "{out}", "{data}/OP.PAK"}, 0, "", "", 17},
      {"--only matching nothing warns",
       {"--only", "ADV*", "-o", "{out}", "{data}/OP.PAK"},
       2, "{run}",
       "pak2bmp: {data}/OP.PAK: 0 pictures written to {out}/, 33 not chosen\npak2bmp: --only ADV*: no picture "
       "matched\n",
       0},
      {"--only matching nothing, quiet", {"-q", "--only", "ADV*", "-o", "{out}", "{data}/OP.PAK"}, 2, "",
       "pak2bmp: --only ADV*: no picture matched\n", 0},
      {"--only with --list lists the chosen pictures",
       {"--list", "--only", "OP02?", "{data}/OP.PAK"},
       0, "OP020.BMP 320x240 entry 49 image block (whole entry)\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_set();
    fs::remove_all(dir_ / "out");
    const auto fill = [&](std::string text) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{data}", (dir_ / "data").string()},
                                       {"{out}", out_dir()},
                                       {"{run}", op_countdown() + "\ncompleted!\n"}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
          text.replace(at, key.size(), value);
        }
      }
      return text;
    };
    std::vector<std::string> args = {"pak2bmp"};
    for (const std::string& a : c.args) args.push_back(fill(a));
    EXPECT_EQ(run_with(args), c.status);
    EXPECT_EQ(out_text_, fill(c.out));
    EXPECT_EQ(err_text_, fill(c.err));
    EXPECT_EQ(fs::exists(dir_ / "out") ? files_in(dir_ / "out").size() : 0u, c.pictures);
  }
}

// -n leaves an existing file as it is and counts it as kept; without it the
// file is replaced.
TEST_F(RunTest, NoClobberKeepsExistingFiles) {
  write_set();
  write_file(dir_ / "out" / "OP000.BMP", {'o', 'l', 'd'});
  write_file(dir_ / "out" / "OP020.BMP", {'o', 'l', 'd'});
  EXPECT_EQ(run_with({"pak2bmp", "-n", "-o", out_dir(), data("OP.PAK")}), 0);
  EXPECT_EQ(out_text_, op_countdown() + "\ncompleted!\n");
  EXPECT_EQ(err_text_, test::summary(data("OP.PAK"), 31, out_dir() + "/", ", 2 kept"));
  EXPECT_EQ(test::read_file(dir_ / "out" / "OP000.BMP"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP001.BMP"), 20278u);
  EXPECT_EQ(files_in(dir_ / "out").size(), kSetPictures);  // no temporary left behind
  // -q shows the summary only when something went wrong: keeping is not.
  EXPECT_EQ(run_with({"pak2bmp", "-qn", "-o", out_dir(), data("OP.PAK")}), 0);
  EXPECT_EQ(out_text_ + err_text_, "");
  // Without -n the old file is replaced.
  EXPECT_EQ(run_with({"pak2bmp", "-q", "-o", out_dir(), data("OP.PAK")}), 0);
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP000.BMP"), 20278u);
}

TEST_F(RunTest, ShortIndexWarnsAndEndsWithStatus2) {
  write_set();
  fs::resize_file(dir_ / "data" / "INDEX.PAK", 5400);  // the OP table's tail counts as 0
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 2);
  EXPECT_EQ(out_text_.substr(out_text_.size() - 12), "\ncompleted!\n");
  EXPECT_NE(err_text_.find("only 5400 of 5608 bytes"), std::string::npos) << err_text_;
  // With -q the summary still closes a run that warned.
  const std::string warned = err_text_;
  EXPECT_EQ(run_with({"pak2bmp", "-q", "-o", out_dir(), data("OP.PAK")}), 2);
  EXPECT_EQ(out_text_, "");
  EXPECT_EQ(err_text_, warned);
}

TEST_F(RunTest, LowerCaseNamesAreFound) {
  write_set("index.pak", "op.pak");
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 0) << err_text_;
  EXPECT_EQ(files_in(dir_ / "out").size(), kSetPictures);
  // Two names that match without regard to case: neither is taken.
  fs::copy_file(dir_ / "data" / "index.pak", dir_ / "data" / "Index.PAK");
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 1);
  EXPECT_EQ(out_text_, "file open error.[" + data("INDEX.PAK") + "]\n");
  EXPECT_NE(err_text_.find("several files match"), std::string::npos);
}

TEST_F(RunTest, CommandLineErrorsGoToStandardError) {
  EXPECT_EQ(run_with({"pak2bmp", "--bogus", "OP.PAK"}), 1);
  EXPECT_EQ(out_text_, "");
  EXPECT_NE(err_text_.find("--bogus"), std::string::npos);
  EXPECT_EQ(run_with({"pak2bmp", "-o"}), 1);
  EXPECT_EQ(run_with({"pak2bmp", "--help"}), 0);
  EXPECT_NE(out_text_.find("usage: pak2bmp"), std::string::npos);
  EXPECT_EQ(run_with({"pak2bmp", "--version"}), 0);
  EXPECT_EQ(out_text_.rfind("pak2bmp ", 0), 0u);
  // After "--" a name that starts with '-' is the archive.
  EXPECT_EQ(run_with({"pak2bmp", "--", "-x.PAK"}), 1);
  EXPECT_EQ(out_text_, "file open error.[INDEX.PAK]\n");
}

// A folder where the archive should be: its open message and the reason.
// (A folder named on the command line is a game folder: see the folder
// tests.)
TEST_F(RunTest, AFolderIsNotAnArchive) {
  write_set();
  fs::create_directories(dir_ / "data" / "ETC.PAK");
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("ETC")}), 1);
  EXPECT_EQ(out_text_, "file open error![" + data("ETC.PAK") + "]\n");
  EXPECT_EQ(err_text_, "pak2bmp: " + data("ETC.PAK") + ": Is a directory\n");
}

// ---- Failures of the system, in the run itself ------------------------------

// A stream that takes `room` bytes and then fails as a full disk does (or
// with another error).
struct Room {
  std::size_t left;
  int error = ENOSPC;
};
ssize_t room_write(void* cookie, const char*, std::size_t size) {
  auto* r = static_cast<Room*>(cookie);
  const std::size_t n = std::min(size, r->left);
  r->left -= n;
  if (n < size) errno = r->error;
  return static_cast<ssize_t>(n);  // short, 0 at the end: a cookie never returns a negative count
}
int room_close(void* cookie) {
  std::unique_ptr<Room> r(static_cast<Room*>(cookie));
  return 0;
}
std::FILE* stream_with_room(std::size_t room, int error = ENOSPC) {
  auto r = std::make_unique<Room>(Room{room, error});
  cookie_io_functions_t io{};
  io.write = room_write;
  io.close = room_close;
  std::FILE* f = fopencookie(r.get(), "w", io);
  if (f != nullptr) r.release();
  return f;
}

// Every picture in the folder is a whole one of the fixture (its size is
// one of the two sizes the set has), and nothing else is there.
void expect_whole_pictures_only(const fs::path& dir, std::size_t count) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.rfind("OP0", 0), 0u) << "left: " << name;
    const auto size = fs::file_size(e.path());
    EXPECT_TRUE(size == 20278u || size == 77878u) << name << " is " << size << " bytes";
    ++n;
  }
  EXPECT_EQ(n, count);
}

// Standard output that fails: one line on standard error with the reason,
// status 1, whatever the run was printing; a conversion stops at the
// failure, and the pictures written before it stay whole.
TEST_F(RunTest, StandardOutputThatFailsIsSaidOnceAndEndsTheRun) {
  write_set();
  const std::size_t countdown = op_countdown().size();  // 228 bytes
  struct Case {
    std::vector<std::string> args;
    std::size_t room;
    std::size_t pictures;  // left in the output folder
  };
  const Case cases[] = {
      {{"pak2bmp", "--help"}, 0, 0},
      {{"pak2bmp", "--version"}, 5, 0},
      {{"pak2bmp", "--list", data("OP.PAK")}, 0, 0},
      {{"pak2bmp", "--list", data("OP.PAK")}, 100, 0},
      // The first countdown value cannot be written: nothing is converted.
      {{"pak2bmp", "-o", out_dir(), data("OP.PAK")}, 0, 0},
      // Up to entry 21 (OP006) and no further.
      {{"pak2bmp", "-o", out_dir(), data("OP.PAK")}, 3 * 22, 7},
      // Every picture, but not the completion message.
      {{"pak2bmp", "-o", out_dir(), data("OP.PAK")}, countdown, kSetPictures},
      {{"pak2bmp", "-o", out_dir(), data("OP.PAK")}, countdown + 5, kSetPictures},
      {{"pak2bmp", "-o", out_dir(), (dir_ / "data").string()}, countdown + 5, kSetPictures},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " with room for " + std::to_string(c.room));
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    env_ = platform_env();
    env_.out = stream_with_room(c.room);
    env_.err = std::tmpfile();
    ASSERT_NE(env_.out, nullptr);
    EXPECT_EQ(run(c.args, env_), 1);
    // Once, and last (a game folder notes the archives it does not have).
    const std::string err = test::stream_text(env_.err), line = "pak2bmp: standard output: No space left on device\n";
    EXPECT_EQ(err.find(line), err.size() - line.size()) << err;
    std::fclose(env_.out);
    std::fclose(env_.err);
    expect_whole_pictures_only(dir_ / "out", c.pictures);
  }
}

// A pipe whose reader has gone (EPIPE): where the platform ends the run
// quietly (the Windows program, as SIGPIPE ends the POSIX one), nothing is
// said and the status is 141, for a listing, a conversion (the pictures
// written stay whole) and --version alike; where it does not (the POSIX
// program with SIGPIPE ignored), it is said as any failure, status 1.
TEST_F(RunTest, AClosedPipeEndsTheRunQuietlyWhereThePlatformSaysSo) {
  write_set();
  const std::vector<std::pair<std::vector<std::string>, std::size_t>> runs = {
      {{"pak2bmp", "--list", data("OP.PAK")}, 0},
      {{"pak2bmp", "--list", data("OP.PAK"), data("OP.BAK")}, 0},
      {{"pak2bmp", "-o", out_dir(), data("OP.PAK")}, 7},  // up to entry 21 (OP006)
      {{"pak2bmp", "--version"}, 0},
  };
  for (const bool quietly : {true, false}) {
    for (const auto& [args, pictures] : runs) {
      SCOPED_TRACE(::testing::PrintToString(args) + (quietly ? " ending quietly" : " said"));
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "out");
      env_ = platform_env();
      ASSERT_FALSE(env_.closed_pipe_ends_quietly);  // the POSIX program's rule
      env_.closed_pipe_ends_quietly = quietly;
      env_.out = stream_with_room(pictures == 0 ? 0 : 3 * 22, EPIPE);
      env_.err = std::tmpfile();
      ASSERT_NE(env_.out, nullptr);
      const int status = run(args, env_);
      EXPECT_EQ(status, quietly ? platform::kClosedPipeStatus : 1);
      EXPECT_EQ(test::stream_text(env_.err), quietly ? "" : "pak2bmp: standard output: Broken pipe\n");
      std::fclose(env_.out);
      std::fclose(env_.err);
      expect_whole_pictures_only(dir_ / "out", pictures);
    }
  }
  EXPECT_EQ(platform::kClosedPipeStatus, 141);
}

// A failure at one picture, OP004.BMP, and at a later one, OP009.BMP, as a
// filling disk gives them: memory that runs out at the temporary (an
// allocation that throws, or the temporary's stream that cannot be
// allocated, which the system says as ENOMEM), a temporary that cannot be
// made, a write that fails. With one writer and with eight the run says the
// failure of OP004 alone (the first in output order, whatever the timing),
// the countdown up to it exactly as with one, status 1; the four pictures
// before it stay, whole, and nothing else: no later picture, no temporary.
TEST_F(RunTest, AFailureAtOnePictureIsSaidAloneWhateverTheJobs) {
  write_set();
  enum class Way { memory, stream_memory, create, write };
  const auto failing_stream = [] {
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return 0;  // a cookie's failure: nothing written (never a negative count)
    };
    return platform::File(fopencookie(nullptr, "w", io));
  };
  const std::string out = (dir_ / "out").string() + "/";
  for (const Way way : {Way::memory, Way::stream_memory, Way::create, Way::write}) {
    std::string first_out;
    for (const char* jobs : {"-j1", "-j8"}) {
      SCOPED_TRACE(std::string(jobs) + " way " + std::to_string(static_cast<int>(way)));
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "out");
      env_.make_temp = [&](const platform::Folder& folder, const std::string& name, std::string& temp) {
        if (name != "OP004.BMP" && name != "OP009.BMP") return platform::create_temp_beside(folder, name, temp);
        if (way == Way::memory) throw std::bad_alloc();
        if (way == Way::write) return failing_stream();
        errno = way == Way::stream_memory ? ENOMEM : ENOSPC;
        return platform::File();
      };
      EXPECT_EQ(run_with({"pak2bmp", jobs, "-o", out_dir(), data("OP.PAK")}), 1);
      const std::string path = out + "OP004.BMP";
      const bool memory = way == Way::memory || way == Way::stream_memory;
      const std::string message = memory              ? std::string(platform::memory_message())
                                  : way == Way::write ? "file write error.[" + path + "]\n"
                                                      : "file create errror.[" + path + "]\n";
      ASSERT_GE(out_text_.size(), message.size());
      EXPECT_EQ(out_text_.substr(out_text_.size() - message.size()), message);
      EXPECT_EQ(err_text_,
                memory ? "pak2bmp: Cannot allocate memory\n" : "pak2bmp: " + path + ": No space left on device\n");
      if (first_out.empty()) first_out = out_text_;
      EXPECT_EQ(out_text_, first_out) << "the console differs from -j1's";
      expect_whole_pictures_only(dir_ / "out", 4);
      EXPECT_EQ(files_in(dir_ / "out"), (std::set<std::string>{"OP000.BMP", "OP001.BMP", "OP002.BMP", "OP003.BMP"}));
    }
  }
}

// A read that fails (not the end of the file): said with its reason, and the
// run ends with status 2 after the pictures it could make.
TEST_F(RunTest, AFailingReadIsSaidWithItsReason) {
  write_set();
  struct Disk {
    std::FILE* real;
    long good;
  };
  cookie_io_functions_t io{};
  io.read = [](void* c, char* buf, std::size_t size) -> ssize_t {
    auto* d = static_cast<Disk*>(c);
    if (std::ftell(d->real) >= d->good) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(std::fread(buf, 1, size, d->real));
  };
  io.seek = [](void* c, off64_t* offset, int whence) {
    auto* d = static_cast<Disk*>(c);
    if (std::fseek(d->real, static_cast<long>(*offset), whence) != 0) return -1;
    *offset = std::ftell(d->real);
    return 0;
  };
  io.close = [](void* c) {
    std::unique_ptr<Disk> d(static_cast<Disk*>(c));
    return std::fclose(d->real);
  };
  const auto platform_open = env_.open_for_reading;
  env_.open_for_reading = [&](const std::string& path, std::string* note, platform::Failure* why) {
    platform::File f = platform_open(path, note, why);
    if (!f || path != data("OP.PAK")) return f;
    auto d = std::make_unique<Disk>(Disk{f.release(), 300000});  // entries 6, 7 and a bit
    platform::File failing(fopencookie(d.get(), "rb", io));
    if (failing) d.release();
    return failing;
  };
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 2);
  EXPECT_NE(err_text_.find("pak2bmp: " + data("OP.PAK") + ": read error: Input/output error\n"), std::string::npos)
      << err_text_;
  EXPECT_EQ(out_text_.substr(out_text_.size() - 12), "\ncompleted!\n");
}

// A game folder: INDEX.PAK is always the folder's own, and an archive that
// exists but cannot be opened is its open message (status 1), never
// "not found".
TEST_F(RunTest, GameFolderOpenErrors) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string out;  // after the folder's path and a '/'
    std::string err;  // lines, with "DIR/" for the folder's path and a '/'
  };
  const Case cases[] = {
      {"no index", [](const fs::path& g) { fs::remove(g / "INDEX.PAK"); },
       "file open error.[DIR/INDEX.PAK]\n", "pak2bmp: DIR/INDEX.PAK: No such file or directory\n"},
      {"two indexes",
       [](const fs::path& g) {
         fs::rename(g / "INDEX.PAK", g / "index.pak");
         fs::copy_file(g / "index.pak", g / "Index.pak");
       },
       "file open error.[DIR/INDEX.PAK]\n",
       "pak2bmp: several files match DIR/INDEX.PAK without regard to case: "},
      {"a folder for ADV.PAK", [](const fs::path& g) { fs::create_directories(g / "ADV.PAK"); },
       "file open error![DIR/ADV.PAK]\n", "pak2bmp: DIR/ADV.PAK: Is a directory\n"},
      {"two ETC.PAK",
       [](const fs::path& g) {
         test::write_file(g / "etc.pak", {1});
         test::write_file(g / "Etc.pak", {1});
       },
       "file open error![DIR/ETC.PAK]\n",
       "pak2bmp: DIR/ADV.PAK: not found; skipped\npak2bmp: several files match DIR/ETC.PAK without regard to case: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "data");
    write_set();
    c.make(dir_ / "data");
    const std::string game = (dir_ / "data").string();
    auto with_dir = [&](std::string s) {
      for (std::size_t p; (p = s.find("DIR/")) != std::string::npos;) s.replace(p, 3, game);
      return s;
    };
    EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), game}), 1);
    EXPECT_EQ(out_text_, with_dir(c.out));
    EXPECT_EQ(err_text_.substr(0, with_dir(c.err).size()), with_dir(c.err)) << err_text_;
    EXPECT_TRUE(files_in(dir_ / "out").empty());
  }
}

}  // namespace
}  // namespace pak2bmp

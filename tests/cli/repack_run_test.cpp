// The repack's front, run in process through run() and its RunEnv: what it
// says and writes for a repack, the files of EDITS it passes over, the
// folders and game files it will not take, and every failure of the system
// injected where the conversion's are (opening, reading, writing, memory,
// standard output and error). The game is the OP fixture set beside empty
// ADV and ETC archives; its expected bytes come from the fixture's layout.

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "cli/run.hpp"
#include "platform/platform.hpp"
#include "support/console.hpp"
#include "support/image_files.hpp"
#include "support/op_fixture.hpp"

namespace pak2bmp {
namespace {

const std::string kLock = ".pak2bmp-lock";  // the lock of a folder's publications

namespace fs = std::filesystem;
using test::ByteVec;
using test::read_file;
using test::write_file;

// A stream that fails every write as a full disk does, and every read as a
// failing one.
platform::File failing_stream(const char* mode) {
  cookie_io_functions_t io{};
  // A cookie's write says a failure by writing nothing (0): a negative
  // count is outside its contract, and the C library then reads past the
  // caller's buffer.
  io.write = [](void*, const char*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return 0;
  };
  io.read = [](void*, char*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  return platform::File(fopencookie(nullptr, mode, io));
}

// A picture of the fixture as an editor saves it: a paletted BMP with its
// 256 colours, its pixel (0, 0) moved to the next index when `change`; or a
// 24-bit BMP whose first three pixels are #010203, a colour no palette of
// the fixture holds (its colours are multiples of 8).
ByteVec fixture_edit(int n, int entry, int w, int h, bool change, bool true_colour = false) {
  const test::ExpectedPicture p = test::fixture_picture(n, entry, w, h, "image block");
  test::BmpLayout b;
  b.width = p.width;
  b.height = p.height;
  std::vector<Rgba> palette;
  for (std::size_t i = 0; i < 256; ++i) {
    const unsigned c = p.palette[2 * i] | p.palette[2 * i + 1] << 8;
    palette.push_back(Rgba{static_cast<std::uint8_t>((c & 31) << 3), static_cast<std::uint8_t>((c >> 5 & 31) << 3),
                           static_cast<std::uint8_t>((c >> 10 & 31) << 3), 255});
  }
  if (true_colour) {
    b.bits = 24;
    for (const std::uint8_t v : p.pixels) b.colours.push_back(palette[v]);
    for (int i = 0; i < 3; ++i) b.colours[static_cast<std::size_t>(i)] = Rgba{1, 2, 3, 255};
    return test::bmp_file(b);
  }
  b.palette = palette;
  b.indices = p.pixels;
  if (change) b.indices[0] = static_cast<std::uint8_t>(p.pixels[0] + 1);
  return test::bmp_file(b);
}

// OP000.BMP, the fixture's first picture (160 x 120, entry 6, slot 0), as a
// paletted BMP with its pixel (0, 0) changed.
ByteVec edited_op000() { return fixture_edit(0, 6, 160, 120, true); }

// Where the edit lands in OP.PAK: entries 0 to 5 are a byte each, entry 6's
// first block starts at its byte 8, and a block's pixels after its 12
// header bytes.
constexpr std::size_t kEditedByte = 6 + 8 + 12;

class RepackRunTest : public ::testing::Test {
 public:  // the cases below reach the fixture through a reference
  void SetUp() override {
    dir_ = fs::path(PAK2BMP_TEST_TMP) /
           ("repack_run_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    test::write_op_set(game());
    write_file(game() / "ADV.PAK", {});
    write_file(game() / "ETC.PAK", {});
    fs::create_directories(edits());
    write_file(edits() / "OP000.BMP", edited_op000());
    env_ = platform_env();
  }
  fs::path game() const { return dir_ / "game"; }
  fs::path edits() const { return dir_ / "edits"; }
  fs::path out() const { return dir_ / "out"; }

  int repack(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"pak2bmp", "--repack", edits().string(), "-o", out().string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(game().string());
    if (env_.out == stdout) env_.out = std::tmpfile();
    if (env_.err == stderr) env_.err = std::tmpfile();
    status_ = run(args, env_);
    out_text_ = test::stream_text(env_.out);
    err_text_ = test::stream_text(env_.err);
    std::fclose(env_.out);
    std::fclose(env_.err);
    env_.out = stdout;
    env_.err = stderr;
    return status_;
  }
  std::string path(const fs::path& p) const { return p.string(); }
  std::string summary(const std::string& counts) const {
    return "pak2bmp: repack: " + counts + "; written to " + out().string() + "\n";
  }
  // OP.PAK of the game with the edit in it.
  ByteVec edited_op() const {
    ByteVec op = read_file(game() / "OP.PAK");
    op[kEditedByte] = static_cast<std::uint8_t>(op[kEditedByte] + 1);
    return op;
  }
  // The files of `out()`, with OP.PAK as given.
  void expect_set(const ByteVec& op) const {
    // Beside the set, the lock of the folder's publications stays.
    EXPECT_EQ(test::names_in(out()), (std::vector<std::string>{kLock, "ADV.PAK", "ETC.PAK", "INDEX.PAK", "OP.PAK"}));
    for (const char* same : {"ADV.PAK", "ETC.PAK", "INDEX.PAK"}) {
      EXPECT_EQ(read_file(out() / same), read_file(game() / same)) << same;
    }
    EXPECT_EQ(read_file(out() / "OP.PAK"), op);
  }

  fs::path dir_;
  fs::path out_under_;  // an output folder elsewhere than out()
  RunEnv env_;
  int status_ = -1;
  std::string out_text_, err_text_;
};

TEST_F(RepackRunTest, WritesTheSetAndSaysSo) {
  const std::string applied = "pak2bmp: OP000.BMP: applied (1 pixel changed)\n";
  // --list: the same lines, nothing written.
  EXPECT_EQ(repack({"--list"}), kExitOk);
  EXPECT_EQ(err_text_, applied + "pak2bmp: repack: 1 applied, 0 unchanged, 0 refused, 0 warnings; nothing written (--list)\n");
  EXPECT_FALSE(fs::exists(out()));

  EXPECT_EQ(repack(), kExitOk);
  EXPECT_EQ(out_text_, "");
  EXPECT_EQ(err_text_, applied + summary("1 applied, 0 unchanged, 0 refused, 0 warnings"));
  expect_set(edited_op());

  // Game files in lower case keep their names in OUT; an edit named in
  // lower case is taken as well.
  for (const char* name : {"INDEX.PAK", "OP.PAK"}) fs::rename(game() / name, game() / ascii_lower(name));
  fs::rename(edits() / "OP000.BMP", edits() / "op000.bmp");
  fs::remove_all(out());
  EXPECT_EQ(repack(), kExitOk) << err_text_;
  EXPECT_EQ(test::names_in(out()), (std::vector<std::string>{kLock, "ADV.PAK", "ETC.PAK", "index.pak", "op.pak"}));
}

// Names of EDITS that are not edits: what is named like a picture but holds
// no file is passed over with a line, a file that names no picture is
// ignored with one, the program's own gallery page and other names that are
// no files are left alone. Each line is a warning.
TEST_F(RepackRunTest, PassesOverWhatIsNoEdit) {
  ASSERT_EQ(mkfifo((edits() / "OP001.BMP").c_str(), 0600), 0);
  // No second file of OP000: the edit is applied.
  ASSERT_EQ(mkfifo((edits() / "op000.bmp").c_str(), 0600), 0);
  fs::create_symlink(edits() / "gone.bmp", edits() / "OP002.BMP");
  fs::create_directories(edits() / "OP003.BMP");
  fs::create_symlink(edits() / "OP004.BMP", edits() / "OP004.BMP.lnk");
  fs::create_symlink("OP005.BMP", edits() / "OP005.BMP");  // a link to itself
  write_file(edits() / "index.html", {'<', 'p', '>'});
  write_file(edits() / "notes.txt", {'x'});
  ASSERT_EQ(mkfifo((edits() / "queue").c_str(), 0600), 0);
  fs::create_directories(edits() / "old");
  EXPECT_EQ(repack(), kExitWarned);
  EXPECT_EQ(err_text_,
            "pak2bmp: OP001.BMP: passed over: it is a FIFO, not a file\n"
            "pak2bmp: OP002.BMP: passed over: it is a link to nothing\n"
            "pak2bmp: OP003.BMP: passed over: it is a folder, not a file\n"
            "pak2bmp: OP005.BMP: passed over: it cannot be looked at: Too many levels of symbolic links\n"
            "pak2bmp: notes.txt: not a picture of this game; ignored\n"
            "pak2bmp: op000.bmp: passed over: it is a FIFO, not a file\n"
            "pak2bmp: OP000.BMP: applied (1 pixel changed)\n" +
                summary("1 applied, 0 unchanged, 0 refused, 6 warnings"));
  expect_set(edited_op());
}

// The options of the repack: what each makes the lines, the summary, the
// status and OUT. The edits: OP000.BMP changes a pixel, OP001.BMP gives its
// picture back as it is, OP006.BMP is true colour with a colour its
// palette lacks. Applying OP000 changes OP.PAK alone: the index stays.
TEST_F(RepackRunTest, TheRepacksOwnOptions) {
  const std::string op000 = "pak2bmp: OP000.BMP: applied (1 pixel changed)\n";
  const std::string op001 = "pak2bmp: OP001.BMP: unchanged\n";
  const std::string op006 =
      "pak2bmp: OP006.BMP: refused: 1 colour is not in the picture's palette, which had 0 free entries to take them, for example #010203 at (0,0) "
      "(--nearest maps each to the nearest colour)\n";
  const std::string counts = "pak2bmp: repack: 1 applied, 1 unchanged, 1 refused, 0 warnings";
  const std::vector<std::string> set = {kLock, "ADV.PAK", "ETC.PAK", "INDEX.PAK", "OP.PAK"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(RepackRunTest&)> before;  // besides the three edits
    int status;
    std::string err;  // {out} stands for OUT
    std::vector<std::string> files;  // in OUT afterwards; OUT/OP.PAK, when there, has the edit
  };
  const auto none = [](RepackRunTest&) {};
  const auto index_in_out = [](RepackRunTest& t) {
    fs::create_directories(t.out());
    write_file(t.out() / "INDEX.PAK", {1, 2, 3});
  };
  const std::vector<Case> cases = {
      {"every line", {}, none, kExitWarned, op000 + op001 + op006 + counts + "; written to {out}\n", set},
      {"-q: the refusals and the summary", {"-q"}, none, kExitWarned, op006 + counts + "; written to {out}\n", set},
      {"--only: the others passed over, a pattern that chose nothing",
       {"--only", "op00[01]*", "--only", "ZZ*"},
       none,
       kExitWarned,
       "pak2bmp: OP006.BMP: passed over (not chosen by --only)\n" + op000 + op001 +
           "pak2bmp: --only ZZ*: no edit matched\n"
           "pak2bmp: repack: 1 applied, 1 unchanged, 0 refused, 1 passed over (--only), 1 warning; written to {out}\n",
       set},
      {"-q --only: no line for the edits passed over", {"-q", "--only", "OP000*"}, none, kExitOk,
       "pak2bmp: repack: 1 applied, 0 unchanged, 0 refused, 2 passed over (--only), 0 warnings; written to {out}\n",
       set},
      {"--changed-only: the archive that changed", {"--changed-only"}, none, kExitWarned,
       op000 + op001 + op006 + counts + "; OP.PAK written to {out} (--changed-only)\n", {kLock, "OP.PAK"}},
      {"--changed-only, nothing changed", {"--changed-only", "--only", "OP001*"}, none, kExitOk,
       "pak2bmp: OP000.BMP: passed over (not chosen by --only)\n"
       "pak2bmp: OP006.BMP: passed over (not chosen by --only)\n" +
           op001 + "pak2bmp: repack: 0 applied, 1 unchanged, 0 refused, 2 passed over (--only), 0 warnings; nothing "
               "written: no file differs from the game's (--changed-only)\n",
       {}},
      {"--list --changed-only: what it would write", {"--list", "--changed-only", "-q"}, none, kExitWarned,
       op006 + counts + "; nothing written (--list); --changed-only would write OP.PAK\n", {}},
      {"-n: a file of the set in OUT ends the run", {"-n"}, index_in_out, kExitFatal,
       op000 + op001 + op006 +
           "pak2bmp: {out}/INDEX.PAK: exists, and --no-clobber never replaces a file; nothing was written\n",
       {"INDEX.PAK"}},
      {"-n --list: as a real run", {"-n", "--list", "-q"}, index_in_out, kExitFatal,
       op006 + "pak2bmp: {out}/INDEX.PAK: exists, and --no-clobber never replaces a file; nothing was written\n",
       {"INDEX.PAK"}},
      {"-n --changed-only: the index is not written, so not in the way", {"-n", "--changed-only", "-q"},
       index_in_out, kExitWarned, op006 + counts + "; OP.PAK written to {out} (--changed-only)\n",
       {kLock, "INDEX.PAK", "OP.PAK"}},
      {"-n, two files in the way", {"-n", "-q"},
       [](RepackRunTest& t) {
         fs::create_directories(t.out());
         write_file(t.out() / "ADV.PAK", {1});
         write_file(t.out() / "OP.PAK", {1});
       },
       kExitFatal,
       op006 + "pak2bmp: {out}/ADV.PAK: exists (and 1 other file of the set), and --no-clobber never replaces a "
               "file; nothing was written\n",
       {"ADV.PAK", "OP.PAK"}},
      {"-j: the engine's threads, the same set", {"-j", "3", "-q"}, none, kExitWarned,
       op006 + counts + "; written to {out}\n", set},
      {"--gallery: repack.html beside the set", {"--gallery", "-q"}, none, kExitWarned,
       op006 + counts + "; written to {out}; the repack page is {out}/repack.html\n",
       {kLock, "ADV.PAK", "ETC.PAK", "INDEX.PAK", "OP.PAK", "repack.html"}},
      {"--gallery --changed-only -n: the page is a file of the run", {"--gallery", "--changed-only", "-n", "-q"},
       [](RepackRunTest& t) {
         fs::create_directories(t.out());
         write_file(t.out() / "repack.html", {'x'});
       },
       kExitFatal, op006 + "pak2bmp: {out}/repack.html: exists, and --no-clobber never replaces a file; nothing was written\n",
       {"repack.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    write_file(edits() / "OP001.BMP", fixture_edit(1, 6, 160, 120, false));
    write_file(edits() / "OP006.BMP", fixture_edit(6, 21, 160, 120, false, true));
    c.before(*this);
    EXPECT_EQ(repack(c.args), c.status);
    std::string want = c.err;
    for (std::size_t at; (at = want.find("{out}")) != std::string::npos;) want.replace(at, 5, out().string());
    EXPECT_EQ(err_text_, want);
    EXPECT_EQ(out_text_, "");
    EXPECT_EQ(fs::exists(out()) ? test::names_in(out()) : std::vector<std::string>{}, c.files);
    if (std::count(c.files.begin(), c.files.end(), "OP.PAK") > 0 && c.status != kExitFatal) {
      EXPECT_EQ(read_file(out() / "OP.PAK"), edited_op());
    }
  }
}

// The repack page: a section per edit with its line, the game's picture,
// the edit as read and the new set's, all inside the page; the refused
// edit's pixels that could not be placed marked; its pictures BMP, or PNG
// with --format png.
TEST_F(RepackRunTest, ThePage) {
  write_file(edits() / "OP001.BMP", fixture_edit(1, 6, 160, 120, false));
  write_file(edits() / "OP006.BMP", fixture_edit(6, 21, 160, 120, false, true));
  write_file(edits() / "notes.txt", {'x'});
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const bool png : {false, true}) {
    SCOPED_TRACE(png ? "png" : "bmp");
#ifndef PAK2BMP_HAVE_PNG
    if (png) continue;
#endif
    fs::remove_all(out());
    std::vector<std::string> args = {"--gallery", "-q"};
    if (png) args.insert(args.end(), {"--format", "png", "--transparent"});
    EXPECT_EQ(repack(args), kExitWarned);
    const ByteVec bytes = read_file(out() / "repack.html");
    const std::string page(bytes.begin(), bytes.end());
    EXPECT_EQ(count(page, "<section class=\"edit "), 3u);
    for (const char* section : {"<section class=\"edit applied\" id=\"OP000.BMP\" data-name=\"OP000.BMP\" "
                                "data-outcome=\"applied\" data-marked=\"0\">",
                                "<section class=\"edit unchanged\" id=\"OP001.BMP\" data-name=\"OP001.BMP\" "
                                "data-outcome=\"unchanged\" data-marked=\"0\">",
                                "<section class=\"edit refused\" id=\"OP006.BMP\" data-name=\"OP006.BMP\" "
                                "data-outcome=\"refused\" data-marked=\"3\">"}) {
      EXPECT_NE(page.find(section), std::string::npos) << section;
    }
    EXPECT_NE(page.find("<p class=\"line\">applied (1 pixel changed)</p>"), std::string::npos);
    EXPECT_NE(page.find("<p class=\"where\">OP006.BMP, entry 21 of OP.PAK</p>"), std::string::npos);
    // The three marked pixels are one run of row 0.
    EXPECT_NE(page.find("d=\"M0 0h3v1h-3z\""), std::string::npos);
    // Nine pictures, each inside the page, in the format asked for; but the
    // true-colour edit, of more colours than a palette holds, is a 24-bit BMP.
    EXPECT_EQ(count(page, "src=\"data:"), 9u);
    EXPECT_EQ(count(page, png ? "src=\"data:image/png;base64," : "src=\"data:image/bmp;base64,"), png ? 8u : 9u);
    EXPECT_EQ(page.find("notes.txt"), std::string::npos);
    EXPECT_EQ(png, page.find("<body class=\"transparent\"") != std::string::npos);
  }
}

// Folders and game files the repack will not take: one line, status 1,
// nothing written. The folders are looked at before anything is read.
TEST_F(RepackRunTest, FoldersAndGameFilesItWillNotTake) {
  struct Case {
    const char* what;
    std::function<void(RepackRunTest&)> make;
    std::string err;  // {game}, {edits} and {out} stand for the paths
  };
  const Case cases[] = {
      {"the game is no folder", [](RepackRunTest& t) { fs::remove_all(t.game()); },
       "{game}: not a folder (the game to repack)"},
      {"EDITS is a file", [](RepackRunTest& t) {
         fs::remove_all(t.edits());
         write_file(t.edits(), {1});
       },
       "{edits}: not a folder (the edited pictures)"},
      {"OUT is the game", [](RepackRunTest& t) { fs::create_directory_symlink(t.game(), t.out()); },
       "{out}: the output folder is the game folder; the game is never written to, so name another folder"},
      {"OUT is a file", [](RepackRunTest& t) { write_file(t.out(), {1}); }, "{out}: not a folder"},
      {"OUT under a file", [](RepackRunTest& t) {
         write_file(t.dir_ / "file", {1});
         t.out_under_ = t.dir_ / "file" / "out";
       },
       // (after the edits' lines: the folder is made only to write the set)
       "OP000.BMP: applied (1 pixel changed)\npak2bmp: {out}: the output folder cannot be made: Not a directory"},
      {"no OP.PAK", [](RepackRunTest& t) { fs::remove(t.game() / "OP.PAK"); }, "{game}/OP.PAK: not found"},
      {"two index files", [](RepackRunTest& t) { fs::copy_file(t.game() / "INDEX.PAK", t.game() / "index.pak"); },
       "{game}/INDEX.PAK: several files are named INDEX.PAK without regard to case: INDEX.PAK index.pak"},
      {"a folder for ETC.PAK", [](RepackRunTest& t) {
         fs::remove(t.game() / "ETC.PAK");
         fs::create_directories(t.game() / "ETC.PAK");
       },
       "{game}/ETC.PAK: not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    out_under_.clear();
    c.make(*this);
    const fs::path o = out_under_.empty() ? out() : out_under_;
    std::vector<std::string> args = {"pak2bmp", "--repack", edits().string(), "-o", o.string(), game().string()};
    env_.out = std::tmpfile();
    env_.err = std::tmpfile();
    EXPECT_EQ(run(args, env_), kExitFatal);
    std::string want = "pak2bmp: " + c.err + "\n";
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{game}", game().string()},
                                     {"{edits}", edits().string()},
                                     {"{out}", o.string()}}) {
      for (std::size_t at; (at = want.find(key)) != std::string::npos;) want.replace(at, key.size(), value);
    }
    EXPECT_EQ(test::stream_text(env_.err), want);
    EXPECT_EQ(test::stream_text(env_.out), "");
    std::fclose(env_.out);
    std::fclose(env_.err);
    EXPECT_TRUE(!fs::is_directory(o) || fs::equivalent(o, game()) || test::names_in(o).empty());
  }
}

// Every failure of the system, injected through the RunEnv: its line with
// the system's reason, its status, and what OUT holds after it.
TEST_F(RepackRunTest, FailuresOfTheSystem) {
  const std::string applied = "pak2bmp: OP000.BMP: applied (1 pixel changed)\n";
  const std::string op_out = out().string() + "/OP.PAK";
  struct Case {
    const char* what;
    std::function<void(RunEnv&)> inject;
    int status;
    std::string err;
    std::vector<std::string> files;  // left in OUT (which exists only when a file was written)
  };
  const auto open_fails = [](const std::string& which, int error) {
    return [which, error](RunEnv& env) {
      const auto platform_open = env.open_for_reading;
      env.open_for_reading = [=](const std::string& path, std::string* note, platform::Failure* why) {
        if (fs::path(path).filename() != which) return platform_open(path, note, why);
        if (error == ENOMEM) throw std::bad_alloc();
        if (error == EIO) return failing_stream("r");
        why->error = error;
        return platform::File();
      };
    };
  };
  const auto temp_fails = [](const std::string& which, int how) {
    return [which, how](RunEnv& env) {
      env.make_temp = [=](const platform::Folder& folder, const std::string& name, std::string& temp) {
        if (name != which) return platform::create_temp_beside(folder, name, temp);
        if (how == ENOMEM) throw std::bad_alloc();
        if (how == ENOSPC) return failing_stream("w");
        errno = how;
        return platform::File();
      };
    };
  };
  const std::vector<std::string> all = {kLock, "ADV.PAK", "ETC.PAK", "INDEX.PAK", "OP.PAK"};
  // A publication that fails replaces nothing: OUT holds its lock alone.
  const std::vector<std::string> none = {kLock};
  const std::vector<Case> cases = {
      {"a game file that does not open", open_fails("OP.PAK", EACCES), kExitFatal,
       "pak2bmp: " + game().string() + "/OP.PAK: cannot be read: Permission denied\n", {}},
      {"a game file whose read fails", open_fails("INDEX.PAK", EIO), kExitFatal,
       "pak2bmp: " + game().string() + "/INDEX.PAK: cannot be read: Input/output error\n", {}},
      {"memory at a game file", open_fails("ADV.PAK", ENOMEM), kExitFatal,
       "pak2bmp: there is not enough memory for the repack\n", {}},
      {"an edit that does not open", open_fails("OP000.BMP", EACCES), kExitWarned,
       "pak2bmp: OP000.BMP: refused: it cannot be read: Permission denied\n" +
           summary("0 applied, 0 unchanged, 1 refused, 0 warnings"),
       all},
      {"an edit whose read fails", open_fails("OP000.BMP", EIO), kExitWarned,
       "pak2bmp: OP000.BMP: refused: it cannot be read: Input/output error\n" +
           summary("0 applied, 0 unchanged, 1 refused, 0 warnings"),
       all},
      {"memory at an edit", open_fails("OP000.BMP", ENOMEM), kExitFatal,
       "pak2bmp: there is not enough memory for the repack\n", {}},
      {"a write that fails", temp_fails("OP.PAK", ENOSPC), kExitFatal,
       applied + "pak2bmp: " + op_out + ": cannot be written: No space left on device; nothing was replaced\n", none},
      {"a temporary that cannot be made", temp_fails("OP.PAK", EACCES), kExitFatal,
       applied + "pak2bmp: " + op_out + ": cannot be written: Permission denied; nothing was replaced\n", none},
      {"memory at a temporary", temp_fails("ETC.PAK", ENOMEM), kExitFatal,
       applied + "pak2bmp: there is not enough memory for the repack\n", none},
      // The repack prints nothing on standard output: a full one changes
      // nothing. What standard error cannot take is dropped.
      {"standard output full", [](RunEnv& env) { env.out = failing_stream("w").release(); }, kExitOk,
       applied + summary("1 applied, 0 unchanged, 0 refused, 0 warnings"), all},
      {"standard error full", [](RunEnv& env) { env.err = failing_stream("w").release(); }, kExitOk, "", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.inject(env_);
    const bool err_fails = env_.err != stderr;
    const bool out_fails = env_.out != stdout;
    std::vector<std::string> args = {"pak2bmp", "--repack", edits().string(), "-o", out().string(),
                                     game().string()};
    if (!out_fails) env_.out = std::tmpfile();
    if (!err_fails) env_.err = std::tmpfile();
    EXPECT_EQ(run(args, env_), c.status);
    if (!err_fails) {
      EXPECT_EQ(test::stream_text(env_.err), c.err);
    }
    if (!out_fails) {
      EXPECT_EQ(test::stream_text(env_.out), "");
    }
    std::fclose(env_.out);
    std::fclose(env_.err);
    env_ = platform_env();
    EXPECT_EQ(fs::exists(out()) ? test::names_in(out()) : std::vector<std::string>{}, c.files);
    if (c.files == all) expect_set(c.status == kExitOk ? edited_op() : read_file(game() / "OP.PAK"));
  }
}

}  // namespace
}  // namespace pak2bmp

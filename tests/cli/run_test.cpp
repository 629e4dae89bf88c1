#include "cli/run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "convert/index.hpp"
#include "platform/platform.hpp"
#include "support/op_fixture.hpp"

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;
using test::op_countdown;
using test::write_file;
using test::write_op_set;

// The fixture set converts to 33 pictures, OP000 to OP020.
constexpr std::size_t kSetPictures = 33;

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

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
    out_text_ = read_all(env_.out);
    err_text_ = read_all(env_.err);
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
  EXPECT_EQ(err_text_, "");
  const auto names = files_in(dir_ / "out");
  ASSERT_EQ(names.size(), kSetPictures);
  EXPECT_TRUE(names.count("OP000.BMP"));
  EXPECT_TRUE(names.count("OP020.BMP"));
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP006.BMP"), 20278u);  // entry 21: 160 x 120
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP020.BMP"), 77878u);  // entry 49: 320 x 240
}

TEST_F(RunTest, PicturesGoBesideTheProgramByDefaultAndTheExtensionIsReplaced) {
  write_set();
  const std::string program = (dir_ / "out" / "pak2bmp").string();
  EXPECT_EQ(run_with({program, data("OP.BAK"), "ignored", "arguments"}), 0) << err_text_;
  EXPECT_EQ(files_in(dir_ / "out").size(), kSetPictures);
}

TEST_F(RunTest, FatalMessagesAndStatuses) {
  // Without INDEX.PAK: the index message, whatever the archive's name.
  EXPECT_EQ(run_with({"pak2bmp", data("FOO.PAK")}), 1);
  EXPECT_EQ(out_text_, "file open error.[" + data("INDEX.PAK") + "]\n");
  write_set();
  fs::remove(dir_ / "data" / "OP.PAK");
  // The archive missing: the other message, with '!'.
  EXPECT_EQ(run_with({"pak2bmp", data("OP.PAK")}), 1);
  EXPECT_EQ(out_text_, "file open error![" + data("OP.PAK") + "]\n");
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
}

TEST_F(RunTest, OutputFolderThatCannotBeWritten) {
  write_set();
  const std::string missing = (dir_ / "no" / "such").string();
  EXPECT_EQ(run_with({"pak2bmp", "--output", missing, data("OP.PAK")}), 1);
  // The countdown up to entry 6, whose first picture is OP000.
  std::string expected;
  char buf[8];
  for (int v = 75; v >= 75 - 6; --v) {
    std::snprintf(buf, sizeof buf, "%2d\r", v);
    expected += buf;
  }
  EXPECT_EQ(out_text_, expected + "file create errror.[" + missing + "/OP000.BMP]\n");
}

TEST_F(RunTest, ShortIndexWarnsAndEndsWithStatus2) {
  write_set();
  fs::resize_file(dir_ / "data" / "INDEX.PAK", 5400);  // the OP table's tail counts as 0
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 2);
  EXPECT_EQ(out_text_.substr(out_text_.size() - 12), "\ncompleted!\n");
  EXPECT_NE(err_text_.find("only 5400 of 5608 bytes"), std::string::npos) << err_text_;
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

}  // namespace
}  // namespace pak2bmp

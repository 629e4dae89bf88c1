/*
 * Calls run() in-process on small archives written to a scratch folder, then checks its status,
 * the text on both output streams and the files it leaves. OpSet builds the index and archive
 * bytes in memory, write_set puts them under data/, and run_with gives run() temporary files as
 * its streams and keeps their text in the fixture. A test therefore writes its input before
 * run_with, and checks the text before the next run_with replaces it. Changing `env_` or `choice_`
 * before a run forces a failure or answers the request for an archive.
 */
#include "run/run.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "run/entry.hpp"
#include "run/platform.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;
using test::put_le24;
using test::put_le32;

std::string read_all(std::FILE* f) {
  // C requires a flush or a reposition between writing a stream and reading it; the rewind also
  // brings back the text from its start.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a later run opens it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> block(int w, int h, std::uint8_t seed) {
  // 532 is 12 header bytes, 8 bytes after the pixels and 512 palette bytes: a 160 x 120 block
  // takes 19,732 bytes.
  std::vector<std::uint8_t> b(532 + std::size_t(w) * h);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 3 + seed);
  return b;
}

// A small but complete OP archive: every entry with a directory has length 0,
// entry 16 names one block four times, entry 21 one block, and entries 24 to
// 49 are whole blocks: 31 pictures.
struct OpSet {
  std::vector<std::uint8_t> index = std::vector<std::uint8_t>(kIndexSize);
  std::vector<std::uint8_t> pak;
  OpSet() {
    for (int j = 0; j < kOpEntries; ++j) {
      // Value j is the archive's size before entry j is appended, hence the entry's start. The
      // extra value stored after the loop gives the last entry an end.
      put_le32(index, 4 * std::size_t(kOpTableStart + j), static_cast<std::uint32_t>(pak.size()));
      std::vector<std::uint8_t> e{0};
      if (j == 16) {
        e.assign(16, 0);
        // The low byte of slot 0's offset is also the directory length, so 16 both announces four
        // slots and points just past them, at the shared block.
        for (int s = 0; s < 4; ++s) put_le24(e, 4 * s, 16);
        const auto b = block(320, 240, 16);
        e.insert(e.end(), b.begin(), b.end());
      } else if (j == 21) {
        e.assign(4, 0);
        put_le24(e, 0, 4);
        const auto b = block(160, 120, 21);
        e.insert(e.end(), b.begin(), b.end());
      } else if (j >= 24 && j <= 49) {
        e = block(320, 240, static_cast<std::uint8_t>(j));
      }
      pak.insert(pak.end(), e.begin(), e.end());
    }
    put_le32(index, 4 * std::size_t(kOpTableStart + kOpEntries), static_cast<std::uint32_t>(pak.size()));
  }
};

std::string op_countdown() {
  std::string s;
  char buf[8];
  // One value per entry, padded to two columns and ended by a carriage return, so a console
  // overwrites it in place.
  for (int v = 75; v >= 0; --v) {
    std::snprintf(buf, sizeof buf, "%2d\r", v);
    s += buf;
  }
  return s;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder named after the test keeps tests apart, and removing it first stops pictures of an
    // earlier run from being counted.
    dir_ = fs::path(PAK2BMP_TEST_TMP) / ("run_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "out");
    env_ = platform_env();
    // The lambda reads `choice_` when it is called, so a test can still set the answer after
    // SetUp.
    env_.choose_archive = [this](std::FILE*) { return choice_; };
  }
  void write_set(const std::string& index_name = "INDEX.PAK", const std::string& pak_name = "OP.PAK") {
    const OpSet set;
    write_file(dir_ / "data" / index_name, set.index);
    write_file(dir_ / "data" / pak_name, set.pak);
  }
  int run_with(std::vector<std::string> args) {
    // New temporary files for each run keep the captured text to that run alone. They must be read
    // before fclose, which deletes them.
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
  // 4 from entry 16, 1 from entry 21 and 26 from entries 24 to 49. Numbering is hexadecimal from
  // 0, so the last is 30, or 01E.
  ASSERT_EQ(names.size(), 31u);
  EXPECT_TRUE(names.count("OP000.BMP"));
  EXPECT_TRUE(names.count("OP01E.BMP"));
  // 54 header bytes, 1,024 palette bytes and 160 x 120 pixels make 20,278.
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP004.BMP"), 20278u);  // entry 21: 160 x 120
  EXPECT_EQ(fs::file_size(dir_ / "out" / "OP01E.BMP"), 77878u);  // entry 49: 320 x 240
}

TEST_F(RunTest, PicturesGoBesideTheProgramByDefaultAndTheExtensionIsReplaced) {
  write_set();
  const std::string program = (dir_ / "out" / "pak2bmp").string();
  // No OP.BAK exists, so the run succeeds only if the extension becomes PAK; without -o, the
  // folder in args[0] receives the pictures.
  EXPECT_EQ(run_with({program, data("OP.BAK"), "ignored", "arguments"}), 0) << err_text_;
  EXPECT_EQ(files_in(dir_ / "out").size(), 31u);
}

TEST_F(RunTest, FatalMessagesAndStatuses) {
  // Without INDEX.PAK: the index message, whatever the archive's name.
  EXPECT_EQ(run_with({"pak2bmp", data("FOO.PAK")}), 1);
  // FOO.PAK is missing as well, so this also fixes the order: the index is reported first.
  EXPECT_EQ(out_text_, "file open error.[" + data("INDEX.PAK") + "]\n");
  write_file(dir_ / "data" / "INDEX.PAK", OpSet().index);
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
  EXPECT_EQ(files_in(dir_ / "out").size(), 31u);
}

TEST_F(RunTest, WorkspaceThatCannotBeAllocated) {
  write_set();
  // The throwing factory stands in for exhausted memory; the run must turn the exception into a
  // message and status 1.
  env_.make_workspace = []() -> std::unique_ptr<Workspace> { throw std::bad_alloc(); };
  EXPECT_EQ(run_with({"pak2bmp", data("OP.PAK")}), 1);
  EXPECT_EQ(out_text_, std::string(platform::memory_message()));
}

TEST_F(RunTest, OutputFolderThatCannotBeWritten) {
  write_set();
  const std::string missing = (dir_ / "no" / "such").string();
  EXPECT_EQ(run_with({"pak2bmp", "--output", missing, data("OP.PAK")}), 1);
  // The countdown up to entry 16, whose first picture is OP000.
  std::string expected;
  char buf[8];
  // The countdown value is printed before its entry is converted, so entries 0 to 16 give 75 down
  // to 59 ahead of the error.
  for (int v = 75; v >= 75 - 16; --v) {
    std::snprintf(buf, sizeof buf, "%2d\r", v);
    expected += buf;
  }
  EXPECT_EQ(out_text_, expected + "file create errror.[" + missing + "/OP000.BMP]\n");
}

TEST_F(RunTest, ShortIndexWarnsAndEndsWithStatus2) {
  OpSet set;
  // 5,400 bytes hold 1,350 four-byte values, fewer than the table needs.
  set.index.resize(5400);  // the OP table is cut short: its tail counts as 0
  write_file(dir_ / "data" / "INDEX.PAK", set.index);
  write_file(dir_ / "data" / "OP.PAK", set.pak);
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 2);
  // The tail is 12 characters long: two newlines around the ten of "completed!".
  EXPECT_EQ(out_text_.substr(out_text_.size() - 12), "\ncompleted!\n");
  EXPECT_NE(err_text_.find("only 5400 of 5608 bytes"), std::string::npos) << err_text_;
}

TEST_F(RunTest, LowerCaseNamesAreFound) {
  write_set("index.pak", "op.pak");
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("OP.PAK")}), 0) << err_text_;
  EXPECT_EQ(files_in(dir_ / "out").size(), 31u);
  // Two names that match without regard to case: neither is taken.
  write_file(dir_ / "data" / "Index.PAK", OpSet().index);
  // index.pak and Index.PAK now both match and neither is spelled exactly INDEX.PAK. Standard
  // output gets the usual open error, standard error the reason.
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
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(out_text_.rfind("pak2bmp ", 0), 0u);
  // After "--" a name that starts with '-' is the archive.
  EXPECT_EQ(run_with({"pak2bmp", "--", "-x.PAK"}), 1);
  // The archive name has no folder, so the index is looked for in the working folder, which must
  // not hold an INDEX.PAK.
  EXPECT_EQ(out_text_, "file open error.[INDEX.PAK]\n");
}

TEST_F(RunTest, AFolderIsNotAnArchive) {
  write_set();
  fs::create_directories(dir_ / "data" / "ETC.PAK");
  // The index is valid here, so the failure comes from the archive step, with its '!' message.
  EXPECT_EQ(run_with({"pak2bmp", "-o", out_dir(), data("ETC.PAK")}), 1);
  EXPECT_EQ(out_text_, "file open error![" + data("ETC.PAK") + "]\n");
}

}  // namespace
}  // namespace pak2bmp

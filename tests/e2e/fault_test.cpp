// The built program when its output fails: a folder it cannot write to, a
// disk that fills up in the middle of a picture, an earlier picture of the
// same name, and a run killed half-way. In every case only whole pictures
// stand under real names, and those written before the failure stay.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <thread>

#include "support/hostile.hpp"

namespace pak2bmp {
namespace {

using namespace hostile;

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = std::string("fault-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A tmpfs that an aborted earlier run left mounted would keep its folder.
    for (const char* sub : {"out", "out-tmpfs"}) umount2((fs::path(PAK2BMP_TEST_TMP) / name / sub).c_str(), MNT_DETACH);
    root_ = fresh_dir(name);
    in_ = root_ / "in";
    fs::create_directories(in_);
    write_op_set(in_);
    // The pictures of an undisturbed run, to compare with.
    const fs::path ref = root_ / "ref";
    fs::create_directories(ref);
    const Outcome o = convert(ref);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    reference_ = files_in(ref);
    ASSERT_EQ(reference_.size(), 37u);
  }
  void TearDown() override {
    if (!mounted_.empty()) umount(mounted_.c_str());
    fs::remove_all(root_);
  }

  // With one writer unless told otherwise: which picture meets a full disk
  // first depends, with several, on how many are in flight.
  Outcome convert(const fs::path& out_dir, const ChildOptions& opts = {}, const std::string& jobs = "-j1") {
    return run_program({PAK2BMP_BIN, jobs, "-o", out_dir.string(), (in_ / "OP.PAK").string()}, root_ / "run", opts);
  }

  // A small tmpfs at `dir` when the test may mount one (as root, as in CI).
  bool mount_tmpfs(const fs::path& dir, const std::string& options) {
    if (geteuid() != 0) return false;
    fs::create_directories(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ = dir.string();
    return true;
  }

  // Every picture left is a whole one and the very one of the undisturbed
  // run; nothing else is left, not even a temporary.
  void expect_only_whole_pictures(const fs::path& dir, std::size_t count) {
    const auto files = files_in(dir);
    EXPECT_EQ(files.size(), count);
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(reference_.count(name)) << "unexpected file " << name;
      EXPECT_TRUE(reference_.at(name) == bytes) << name << " differs from the undisturbed run";
    }
  }

  fs::path root_, in_;
  std::string mounted_;
  std::map<std::string, Buf> reference_;
};

// The seventh picture (OP006.BMP) finds no room for a new file: a tmpfs
// with inodes for six files (as root), or else a folder without write
// permission (no picture at all can be made there).
TEST_F(FaultTest, FolderThatCannotBeWrittenStopsWithCreateError) {
  const fs::path out = root_ / "out";
  std::size_t kept = 0;
  if (mount_tmpfs(out, "size=8m,nr_inodes=7")) {  // the folder itself and six files
    kept = 6;
  } else if (geteuid() != 0) {
    fs::create_directories(out);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    GTEST_SKIP() << "root without a tmpfs: no folder here refuses new files";
  }
  const Outcome o = convert(out);
  fs::permissions(out, fs::perms::owner_all);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  const std::string name = (out / (kept ? "OP006.BMP" : "OP000.BMP")).string();
  EXPECT_EQ(o.out.substr(o.out.rfind('\r') + 1), "file create errror.[" + name + "]\n");
  EXPECT_EQ(o.err, "pak2bmp: " + name + (kept ? ": No space left on device\n" : ": Permission denied\n"));
  expect_only_whole_pictures(out, kept);
}

// Pictures OP000-OP002 (20,278 bytes each) fit; OP003 (77,878 bytes) meets
// the end of the room in its pixel rows. Under a file size limit of 50,000
// bytes (works for anyone) and, as root, on a tmpfs of 104 KiB.
TEST_F(FaultTest, DiskFullInAPictureStopsWithWriteErrorAndLeavesNoPart) {
  struct Way {
    const char* name;
    bool tmpfs;
  };
  for (const Way way : {Way{"file size limit", false}, Way{"full tmpfs", true}}) {
    SCOPED_TRACE(way.name);
    const fs::path out = root_ / (way.tmpfs ? "out-tmpfs" : "out-limit");
    ChildOptions opts;
    if (way.tmpfs) {
      if (!mount_tmpfs(out, "size=104k,nr_inodes=64")) continue;
    } else {
      fs::create_directories(out);
      opts.file_size_limit = 50000;
    }
    const Outcome o = convert(out, opts);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.substr(o.out.rfind('\r') + 1), "file write error.[" + (out / "OP003.BMP").string() + "]\n");
    EXPECT_EQ(o.err, "pak2bmp: " + (out / "OP003.BMP").string() +
                         (way.tmpfs ? ": No space left on device\n" : ": File too large\n"));
    expect_only_whole_pictures(out, 3);
    if (way.tmpfs) {
      umount(mounted_.c_str());
      mounted_.clear();
    }
  }
}

// A folder where a picture should go is a failure to create that picture:
// the create message and the reason, status 1; the pictures before it
// whole; the folder as it was. With an empty output folder and over the
// pictures of an earlier run (where each picture takes a temporary name
// first).
TEST_F(FaultTest, AFolderInTheWayOfAPictureIsACreateError) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier run" : "into an empty folder");
    const fs::path out = root_ / (earlier ? "out-earlier" : "out");
    fs::create_directories(out);
    if (earlier) {
      ASSERT_EQ(convert(out).status, 0);
    }
    fs::remove(out / "OP001.BMP");
    fs::create_directories(out / "OP001.BMP" / "inside");
    const Outcome o = convert(out);
    EXPECT_EQ(o.status, 1);
    const std::string name = (out / "OP001.BMP").string();
    EXPECT_EQ(o.out.substr(o.out.rfind('\r') + 1), "file create errror.[" + name + "]\n");
    EXPECT_EQ(o.err, "pak2bmp: " + name + ": Is a directory\n");
    EXPECT_TRUE(fs::is_directory(out / "OP001.BMP" / "inside"));
    fs::remove_all(out / "OP001.BMP");
    expect_only_whole_pictures(out, earlier ? reference_.size() - 1 : 1);
  }
}

// A tmpfs that fills up under eight writers: one message, of the first
// picture in output order that could not be written (which one depends on
// the timing); every picture before it there and whole, none after it, no
// temporary; status 1.
TEST_F(FaultTest, DiskFullUnderEightWritersGivesOneMessageAndNoTemporary) {
  const fs::path out = root_ / "out-tmpfs";
  if (!mount_tmpfs(out, "size=300k,nr_inodes=64")) GTEST_SKIP() << "needs root to mount a tmpfs";
  const Outcome o = convert(out, {}, "-j8");
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 1);
  const std::string message = o.out.substr(o.out.rfind('\r') + 1);
  const std::string prefix = "file write error.[" + out.string() + "/";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  const std::string failed = message.substr(prefix.size(), message.size() - prefix.size() - 2);
  EXPECT_EQ(o.err, "pak2bmp: " + out.string() + "/" + failed + ": No space left on device\n");
  std::size_t before = 0;
  for (const auto& [name, bytes] : reference_) before += name < failed ? 1 : 0;
  expect_only_whole_pictures(out, before);
  for (const auto& [name, bytes] : files_in(out)) EXPECT_LT(name, failed);
}

// An OP003.BMP from before stays as it was while a new one cannot be
// finished, and gives way to a whole new one once it can.
TEST_F(FaultTest, EarlierPictureOfTheSameNameIsReplacedOnlyByAWholeOne) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  const Buf old = {'o', 'l', 'd'};
  write_file(out / "OP003.BMP", old);
  ChildOptions opts;
  opts.file_size_limit = 50000;
  EXPECT_EQ(convert(out, opts).status, 1);
  EXPECT_EQ(read_file(out / "OP003.BMP"), old);

  EXPECT_EQ(convert(out).status, 0);
  EXPECT_TRUE(read_file(out / "OP003.BMP") == reference_.at("OP003.BMP"));
  expect_only_whole_pictures(out, reference_.size());
}

// Killed while it writes 1,200 pictures of 256 x 240: every file under a
// picture's name is whole. The one picture in flight may be left as its
// temporary (a dot-file of its own name and six characters): SIGKILL gives
// the program no chance to remove it, and it is never under a real name.
TEST_F(FaultTest, KilledHalfWayLeavesOnlyWholePicturesUnderRealNames) {
  write_op_set(in_, 60);
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  const pid_t pid = start_child({PAK2BMP_BIN, "-o", out.string(), (in_ / "OP.PAK").string()}, root_ / "kill.out",
                                root_ / "kill.err");
  // Wait for the pictures of entries 51 and on (OP025.BMP) to begin.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(out / "OP025.BMP") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGKILL);
  const Outcome o = wait_child(pid, root_ / "kill.out", root_ / "kill.err");
  EXPECT_EQ(o.signal, SIGKILL) << "the run ended before it could be killed";

  std::size_t pictures = 0, temporaries = 0;
  for (const auto& [name, bytes] : files_in(out)) {
    if (temporary_name(name)) {
      ++temporaries;
      continue;
    }
    ASSERT_TRUE(picture_name(name)) << "unexpected file " << name;
    EXPECT_TRUE(whole_bmp(bytes)) << name << " is not whole";
    if (reference_.count(name)) {
      EXPECT_TRUE(reference_.at(name) == bytes) << name;
    }
    ++pictures;
  }
  EXPECT_GE(pictures, 38u);
  EXPECT_LT(pictures, 37u + 1200u);
  EXPECT_LE(temporaries, 1u);
}

}  // namespace
}  // namespace pak2bmp

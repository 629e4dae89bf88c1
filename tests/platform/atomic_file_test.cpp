#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/hostile.hpp"

namespace pak2bmp {
namespace {

using test::fresh_dir;
using test::names_in;
using test::read_file;

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<std::uint8_t> kNew = {'n', 'e', 'w', '!'};

TEST(AtomicFile, PublishesOnlyCompleteFilesAndLeavesNothingElse) {
  const auto dir = fresh_dir("atomic_publish");
  const std::string path = (dir / "P.BMP").string();
  {
    platform::AtomicFile f(path);
    ASSERT_TRUE(f.is_open());
    ASSERT_TRUE(f.write(kOld));
    EXPECT_FALSE(std::filesystem::exists(path)) << "not visible under its name before commit";
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"P.BMP"});
  // A later picture of the same name replaces it.
  {
    platform::AtomicFile f(path);
    ASSERT_TRUE(f.write(kNew));
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"P.BMP"});
  // Abandoned without commit: the old file stays, no temporary remains.
  {
    platform::AtomicFile f(path);
    ASSERT_TRUE(f.write(kOld));
  }
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"P.BMP"});
}

TEST(AtomicFile, TakesTheUsersUmaskAndFailsInAMissingFolder) {
  const auto dir = fresh_dir("atomic_mode");
  const std::string path = (dir / "P.BMP").string();
  const mode_t old_mask = umask(027);
  {
    platform::AtomicFile f(path);
    ASSERT_TRUE(f.write(kNew));
    ASSERT_TRUE(f.commit());
  }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  platform::AtomicFile missing((dir / "no" / "P.BMP").string());
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_FALSE(missing.commit());
}

TEST(AtomicFile, DroppedWithoutCommitLeavesNothing) {
  const auto dir_ = fresh_dir("atomic_dropped");
  {
    platform::AtomicFile f((dir_ / "OP002.BMP").string());
    ASSERT_TRUE(f.is_open());
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_TRUE(f.write(bytes));
    // The temporary has no name (Linux) or a name of its own.
    EXPECT_LE(names_in(dir_).size(), 1u);
    for (const auto& name : names_in(dir_)) EXPECT_NE(name, "OP002.BMP");
  }
  EXPECT_TRUE(names_in(dir_).empty());
}

// A folder at the final name: the file cannot be put there, which is told
// apart from a failed write (EISDIR), and nothing is left, with or without
// an earlier file of another name beside it.
TEST(AtomicFile, AFolderInTheWayOfTheName) {
  const auto dir_ = fresh_dir("atomic_folder_in_the_way");
  std::filesystem::create_directories(dir_ / "OP001.BMP");
  const platform::Folder folder = platform::Folder::open(dir_.string());
  platform::AtomicFile f(folder, "OP001.BMP");
  ASSERT_TRUE(f.is_open());
  ASSERT_TRUE(f.write(kNew));
  EXPECT_FALSE(f.commit());
  EXPECT_EQ(f.error(), EISDIR);
  EXPECT_TRUE(f.name_in_the_way());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"OP001.BMP"});
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "OP001.BMP"));
}

// The folder is opened once and the files made relative to it: a folder
// whose path is longer than the system takes in one call works, and a
// missing folder's error is the reason of every file in it.
TEST(AtomicFile, FolderOfAnyPathLength) {
  const auto dir_ = fresh_dir("atomic_long");
  const std::string deep = hostile::make_long_folder(dir_, 4600);
  ASSERT_GE(deep.size(), 4600u);
  const platform::Folder folder = platform::Folder::open(deep + "/");
  ASSERT_TRUE(folder.is_open()) << platform::reason(folder.error());
  for (int round = 0; round < 2; ++round) {  // a new name, then over it
    platform::AtomicFile f(folder, "P.BMP");
    ASSERT_TRUE(f.write(round == 0 ? kOld : kNew));
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(hostile::read_long(deep, "P.BMP"), kNew);
  EXPECT_EQ(hostile::names_in_long(deep), std::vector<std::string>{"P.BMP"});

  const platform::Folder missing = platform::Folder::open(deep + "/no/");
  EXPECT_FALSE(missing.is_open());
  platform::AtomicFile g(missing, "P.BMP");
  EXPECT_FALSE(g.is_open());
  EXPECT_EQ(g.error(), ENOENT);
}

// Keeping an existing file (-n): with the platform's own temporary
// (unnamed on Linux) and with a named one, a free name is published, and a
// taken one, also by a link that points nowhere, stays as it was; no
// temporary is left either way. Also in a folder past the system's path
// length, where every call is relative to the folder.
TEST(AtomicFile, KeepsAnExistingFileWhenAsked) {
  const auto dir = fresh_dir("atomic_keep");
  const platform::TempFileMaker named = [](const platform::Folder& folder, const std::string& final_name,
                                 std::string& temp_name) {
    temp_name = final_name + ".tmp";
    return platform::File(std::fopen((folder.path() + temp_name).c_str(), "wbx"));
  };
  for (const bool use_named : {false, true}) {
    SCOPED_TRACE(use_named ? "named temporary" : "platform temporary");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "P.BMP").string();
    const auto write = [&](const std::string& at, const std::vector<std::uint8_t>& bytes, bool keep) {
      platform::AtomicFile f(at, use_named ? named : platform::TempFileMaker{}, keep);
      EXPECT_TRUE(f.write(bytes));
      EXPECT_TRUE(f.commit());
      return f.kept();
    };
    EXPECT_FALSE(write(path, kOld, true));  // a free name: published
    EXPECT_EQ(read_file(path), kOld);
    EXPECT_TRUE(write(path, kNew, true));  // taken: kept as it was
    EXPECT_EQ(read_file(path), kOld);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"P.BMP"});
    EXPECT_FALSE(write(path, kNew, false));  // without keeping, replaced
    EXPECT_EQ(read_file(path), kNew);
    const std::string dangling = (dir / "Q.BMP").string();
    std::filesystem::create_symlink("nowhere", dangling);
    EXPECT_TRUE(write(dangling, kNew, true));
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"P.BMP", "Q.BMP"}));
  }
  const std::string deep = hostile::make_long_folder(dir, 4600);
  const platform::Folder folder = platform::Folder::open(deep + "/");
  ASSERT_TRUE(folder.is_open()) << platform::reason(folder.error());
  for (const bool kept : {false, true}) {
    platform::AtomicFile f(folder, "P.BMP", {}, true);
    ASSERT_TRUE(f.write(kept ? kNew : kOld));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(f.kept(), kept);
  }
  EXPECT_EQ(hostile::read_long(deep, "P.BMP"), kOld);
  EXPECT_EQ(hostile::names_in_long(deep), std::vector<std::string>{"P.BMP"});
}

}  // namespace
}  // namespace pak2bmp

#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/files.hpp"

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
    AtomicFile f(path);
    ASSERT_TRUE(f.is_open());
    ASSERT_TRUE(f.write(kOld));
    EXPECT_FALSE(std::filesystem::exists(path)) << "not visible under its name before commit";
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"P.BMP"});
  // A later picture of the same name replaces it.
  {
    AtomicFile f(path);
    ASSERT_TRUE(f.write(kNew));
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"P.BMP"});
  // Abandoned without commit: the old file stays, no temporary remains.
  {
    AtomicFile f(path);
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
    AtomicFile f(path);
    ASSERT_TRUE(f.write(kNew));
    ASSERT_TRUE(f.commit());
  }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  AtomicFile missing((dir / "no" / "P.BMP").string());
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(missing.commit());
}

TEST(AtomicFile, DroppedWithoutCommitLeavesNothing) {
  const auto dir_ = fresh_dir("atomic_dropped");
  {
    AtomicFile f((dir_ / "OP002.BMP").string());
    ASSERT_TRUE(f.is_open());
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_TRUE(f.write(bytes));
    // The temporary has no name (Linux) or a name of its own.
    EXPECT_LE(names_in(dir_).size(), 1u);
    for (const auto& name : names_in(dir_)) EXPECT_NE(name, "OP002.BMP");
  }
  EXPECT_TRUE(names_in(dir_).empty());
}

}  // namespace
}  // namespace pak2bmp

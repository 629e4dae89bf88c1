// The picture writer under a full disk: through the writer's one seam, the
// temporary file's stream is swapped for one that accepts a fixed number of
// bytes and then fails as a full disk does (ENOSPC), at any point of the
// picture, in a buffered write, in a direct one or only at the final flush.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bmp.hpp"
#include "run/output.hpp"
#include "run/platform.hpp"
#include "run/sink.hpp"
#include "support/files.hpp"

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;

// A disk with room for `room` more bytes, seen through one file descriptor.
struct FullDisk {
  int fd;
  std::size_t room;
};

ssize_t full_disk_write(void* cookie, const char* buf, std::size_t size) {
  auto* disk = static_cast<FullDisk*>(cookie);
  const std::size_t n = std::min(size, disk->room);
  if (n == 0 && size != 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t done = ::write(disk->fd, buf, n);
  if (done > 0) disk->room -= static_cast<std::size_t>(done);
  return done;
}

int full_disk_close(void* cookie) {
  std::unique_ptr<FullDisk> disk(static_cast<FullDisk*>(cookie));
  return ::close(disk->fd);
}

// Makes a named temporary file beside the picture, then writes to it
// through a stream that runs out of room after `room` bytes. (The platform's
// own temporaries may have no name until they are published, which a stream
// of this kind cannot do.)
TempFileMaker disk_with_room(std::size_t room) {
  return [room](const std::string& final_path, std::string& temp_path) {
    const std::size_t cut = final_path.find_last_of('/');
    temp_path = final_path.substr(0, cut + 1) + "." + final_path.substr(cut + 1) + ".test.tmp";
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return File();
    auto disk = std::make_unique<FullDisk>(FullDisk{fd, room});
    cookie_io_functions_t io{};
    io.write = full_disk_write;
    io.close = full_disk_close;
    File f(fopencookie(disk.get(), "wb", io));
    if (f) disk.release();
    return f;
  };
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(PAK2BMP_TEST_TMP) / ("atomic-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ws_.prog_dir = dir_.string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void set_picture(int w, int h, std::uint8_t seed) {
    ws_.img_width = w;
    ws_.img_height = h;
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) ws_.canvas[i] = static_cast<std::uint8_t>(i * 3 + seed);
  }

  fs::path dir_;
  Workspace ws_;
};

// 320 x 240 (77,878 bytes, more than the 64 KiB stream buffer, so the rows
// also go out in direct writes) and 8 x 8 (1,142 bytes, all held in the
// buffer until the file is closed).
TEST_F(AtomicFileTest, FullDiskAtAnyPointLeavesNoFileAndSaysWriteError) {
  struct Case {
    int w, h;
    std::size_t room;
  };
  const Case cases[] = {
      {320, 240, 0},     {320, 240, 53},    {320, 240, 1078},  {320, 240, 65536},
      {320, 240, 70000}, {320, 240, 77877}, {8, 8, 0},         {8, 8, 1077},
      {8, 8, 1141},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " with room for " + std::to_string(c.room));
    set_picture(c.w, c.h, 1);
    const std::string name = ws_.prog_dir + "OP000.BMP";
    try {
      save_bmp(ws_, "OP", 0, disk_with_room(c.room));
      ADD_FAILURE() << "the save went through";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "file write error.[" + name + "]\n");
    }
    EXPECT_TRUE(names_in(dir_).empty()) << "left: " << ::testing::PrintToString(names_in(dir_));
  }
}

TEST_F(AtomicFileTest, ExactRoomIsEnough) {
  set_picture(8, 8, 2);
  save_bmp(ws_, "ADV", 0x32B, disk_with_room(1142));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ADV32B.BMP"});
  EXPECT_EQ(read_file(dir_ / "ADV32B.BMP").size(), 1142u);
}

TEST_F(AtomicFileTest, AnEarlierPictureOfTheSameNameIsReplacedOnlyByAWholeOne) {
  set_picture(160, 120, 3);
  save_bmp(ws_, "ETC", 10);
  const auto first = read_file(dir_ / "ETC00A.BMP");
  ASSERT_EQ(first.size(), 20278u);

  set_picture(256, 240, 4);
  EXPECT_THROW(save_bmp(ws_, "ETC", 10, disk_with_room(30000)), FatalError);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ETC00A.BMP"});
  EXPECT_EQ(read_file(dir_ / "ETC00A.BMP"), first);

  save_bmp(ws_, "ETC", 10);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ETC00A.BMP"});
  const auto second = read_file(dir_ / "ETC00A.BMP");
  ASSERT_EQ(second.size(), 62518u);
  EXPECT_EQ(second[1078], ws_.canvas[239 * 256]);  // bottom row first
}

TEST_F(AtomicFileTest, NoTemporaryMeansCreateError) {
  set_picture(8, 8, 5);
  const TempFileMaker no_room_for_a_name = [](const std::string&, std::string&) { return File(); };
  try {
    save_bmp(ws_, "OP", 1, no_room_for_a_name);
    ADD_FAILURE() << "the save went through";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "file create errror.[" + ws_.prog_dir + "OP001.BMP]\n");
  }
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(AtomicFileTest, DroppedWithoutCommitLeavesNothing) {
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

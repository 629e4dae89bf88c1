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
#include <new>
#include <string>
#include <vector>

#include "convert/sink.hpp"
#include "imaging/png.hpp"
#include "output/picture_file.hpp"
#include "support/files.hpp"

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;

// A disk with room for `room` more bytes, seen through one file descriptor;
// a write beyond it fails with `error` (ENOSPC, as a full disk; ENOMEM, as a
// system without the memory to take the write).
struct FullDisk {
  int fd;
  std::size_t room;
  int error = ENOSPC;
};

ssize_t full_disk_write(void* cookie, const char* buf, std::size_t size) {
  auto* disk = static_cast<FullDisk*>(cookie);
  const std::size_t n = std::min(size, disk->room);
  if (n == 0 && size != 0) {
    // A cookie's failure is a write of nothing: a negative count is outside
    // its contract, and the C library then reads past the caller's buffer.
    errno = disk->error;
    return 0;
  }
  const ssize_t done = ::write(disk->fd, buf, n);
  if (done > 0) disk->room -= static_cast<std::size_t>(done);
  // A short write is the end of the room: the C library's own file streams
  // would write again and meet ENOSPC, but a cookie stream takes the short
  // count as the failure, so the reason is given with it.
  if (done >= 0 && static_cast<std::size_t>(done) < size) errno = disk->error;
  return done < 0 ? 0 : done;
}

int full_disk_close(void* cookie) {
  std::unique_ptr<FullDisk> disk(static_cast<FullDisk*>(cookie));
  return ::close(disk->fd);
}

// Makes a named temporary file beside the picture, then writes to it
// through a stream that runs out of room after `room` bytes. (The platform's
// own temporaries may have no name until they are published, which a stream
// of this kind cannot do.)
platform::TempFileMaker disk_with_room(std::size_t room, int error = ENOSPC) {
  return [room, error](const platform::Folder& folder, const std::string& final_name, std::string& temp_name) {
    temp_name = "." + final_name + ".test.tmp";
    const int fd = ::openat(folder.handle(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return platform::File();
    auto disk = std::make_unique<FullDisk>(FullDisk{fd, room, error});
    cookie_io_functions_t io{};
    io.write = full_disk_write;
    io.close = full_disk_close;
    platform::File f(fopencookie(disk.get(), "wb", io));
    if (f) disk.release();
    return f;
  };
}

class PictureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(PAK2BMP_TEST_TMP) /
           ("picture-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void set_picture(int w, int h, std::uint8_t seed) {
    width_ = w;
    height_ = h;
    pixels_.resize(std::size_t(w) * std::size_t(h));
    for (std::size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = static_cast<std::uint8_t>(i * 3 + seed);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  void save(const char* name, const platform::TempFileMaker& seam = {}, PictureFormat format = {}) {
    const platform::Folder folder = platform::Folder::open(dir_.string() + "/");
    save_picture(folder, name, {width_, height_, pixels_, palette_}, format, seam);
  }

  fs::path dir_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::vector<std::uint8_t> palette_ = std::vector<std::uint8_t>(512, 0x21);
};

// 320 x 240 (77,878 bytes, more than the 64 KiB stream buffer, so the rows
// also go out in direct writes) and 8 x 8 (1,142 bytes, all held in the
// buffer until the file is closed).
// The same seam serves BMP and PNG; a PNG of the sizes below is a few
// hundred bytes, so its cases fail in its header, its data or at the flush.
TEST_F(PictureFileTest, FullDiskAtAnyPointLeavesNoFileAndSaysWriteError) {
  struct Case {
    int w, h;
    std::size_t room;
    ImageFormat kind = ImageFormat::bmp;
  };
  std::vector<Case> cases = {
      {320, 240, 0},     {320, 240, 53},    {320, 240, 1078},  {320, 240, 65536},
      {320, 240, 70000}, {320, 240, 77877}, {8, 8, 0},         {8, 8, 1077},
      {8, 8, 1141},
  };
  if (png_available()) {
    for (std::size_t room : {0, 20, 100, 800}) cases.push_back({320, 240, room, ImageFormat::png});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " with room for " + std::to_string(c.room) +
                 (c.kind == ImageFormat::png ? " (PNG)" : " (BMP)"));
    set_picture(c.w, c.h, 1);
    const char* name = c.kind == ImageFormat::png ? "OP000.PNG" : "OP000.BMP";
    try {
      save(name, disk_with_room(c.room), {c.kind, false});
      ADD_FAILURE() << "the save went through";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "file write error.[" + path(name) + "]\n");
      EXPECT_EQ(e.reason(), path(name) + ": No space left on device");
    }
    EXPECT_TRUE(names_in(dir_).empty()) << "left: " << ::testing::PrintToString(names_in(dir_));
  }
}

TEST_F(PictureFileTest, ExactRoomIsEnough) {
  set_picture(8, 8, 2);
  save("ADV32B.BMP", disk_with_room(1142));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ADV32B.BMP"});
  EXPECT_EQ(read_file(dir_ / "ADV32B.BMP").size(), 1142u);
}

TEST_F(PictureFileTest, AnEarlierPictureOfTheSameNameIsReplacedOnlyByAWholeOne) {
  set_picture(160, 120, 3);
  save("ETC00A.BMP");
  const auto first = read_file(dir_ / "ETC00A.BMP");
  ASSERT_EQ(first.size(), 20278u);

  set_picture(256, 240, 4);
  EXPECT_THROW(save("ETC00A.BMP", disk_with_room(30000)), FatalError);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ETC00A.BMP"});
  EXPECT_EQ(read_file(dir_ / "ETC00A.BMP"), first);

  save("ETC00A.BMP");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ETC00A.BMP"});
  const auto second = read_file(dir_ / "ETC00A.BMP");
  ASSERT_EQ(second.size(), 62518u);
  EXPECT_EQ(second[1078], pixels_[239 * 256]);  // bottom row first
}

TEST_F(PictureFileTest, NoTemporaryMeansCreateError) {
  set_picture(8, 8, 5);
  const platform::TempFileMaker no_room_for_a_name = [](const platform::Folder&, const std::string&, std::string&) {
    errno = ENOSPC;
    return platform::File();
  };
  for (const ImageFormat kind : {ImageFormat::bmp, ImageFormat::png}) {
    try {
      save("OP001.BMP", no_room_for_a_name, {kind, false});
      ADD_FAILURE() << "the save went through";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "file create errror.[" + path("OP001.BMP") + "]\n");
      EXPECT_EQ(e.reason(), path("OP001.BMP") + ": No space left on device");
    }
  }
  EXPECT_TRUE(names_in(dir_).empty());
}

// Memory that runs out while the file is made is the memory message
// (std::bad_alloc), never a failed create or write, in either format: the
// temporary's stream cannot be allocated (the C library's fdopen() then
// fails with ENOMEM, and the temporary is gone), or a write of it fails
// with ENOMEM, at once or part way. No file is left.
TEST_F(PictureFileTest, MemoryThatRunsOutWhileTheFileIsMadeIsMemory) {
  set_picture(320, 240, 7);
  const platform::TempFileMaker no_memory_for_the_stream = [](const platform::Folder&, const std::string&, std::string&) {
    errno = ENOMEM;  // what making the temporary gives when fdopen() cannot allocate its stream
    return platform::File();
  };
  const std::vector<std::pair<const char*, platform::TempFileMaker>> ways = {
      {"stream not allocated", no_memory_for_the_stream},
      {"first write", disk_with_room(0, ENOMEM)},
      {"a later write", disk_with_room(100, ENOMEM)},
  };
  for (const ImageFormat kind : {ImageFormat::bmp, ImageFormat::png}) {
    if (kind == ImageFormat::png && !png_available()) continue;
    for (const auto& [way, maker] : ways) {
      SCOPED_TRACE(std::string(way) + (kind == ImageFormat::png ? " (PNG)" : " (BMP)"));
      EXPECT_THROW(save(kind == ImageFormat::png ? "OP046.PNG" : "OP046.BMP", maker, {kind, false}), std::bad_alloc);
      EXPECT_TRUE(names_in(dir_).empty()) << "left: " << ::testing::PrintToString(names_in(dir_));
    }
  }
}

// A folder where the picture should go is a failure to create the picture,
// in either format, with or without an earlier picture's temporary name in
// play; the folder stays, and nothing else is left.
TEST_F(PictureFileTest, AFolderInTheWayIsACreateError) {
  set_picture(8, 8, 6);
  fs::create_directories(dir_ / "OP001.BMP");
  fs::create_directories(dir_ / "OP001.PNG");
  for (const ImageFormat kind : {ImageFormat::bmp, ImageFormat::png}) {
    if (kind == ImageFormat::png && !png_available()) continue;
    const char* name = kind == ImageFormat::png ? "OP001.PNG" : "OP001.BMP";
    try {
      save(name, {}, {kind, false});
      ADD_FAILURE() << "the save went through";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "file create errror.[" + path(name) + "]\n");
      EXPECT_EQ(e.reason(), path(name) + ": Is a directory");
    }
  }
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"OP001.BMP", "OP001.PNG"}));
}

// A PNG holds at least one row; a BMP can hold none.
TEST(FormatRefusal, OnlyWhatTheFormatCannotHold) {
  const std::vector<std::uint8_t> palette(512, 0);
  const Picture no_rows{256, 0, {}, palette};
  EXPECT_FALSE(format_refusal({ImageFormat::bmp, false}, no_rows));
  const auto why = format_refusal({ImageFormat::png, true}, no_rows);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->kind, FaultKind::format_cannot_hold);
  EXPECT_EQ(why->rect.height, 0);
  const std::vector<std::uint8_t> pixels(256, 1);
  EXPECT_FALSE(format_refusal({ImageFormat::png, false}, {256, 1, pixels, palette}));
}

}  // namespace
}  // namespace pak2bmp

// The archive read from a file: what is there is read; a read that fails
// (a failing disk, not the end of the file) gives what came before it and
// keeps its error for the run to say.

#include "platform/file_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace pak2bmp {
namespace {

// A file of 1,000 bytes (the byte at i is i mod 251) of which reads past
// byte `good` fail with EIO.
struct FailingDisk {
  long good;
  long pos = 0;
};

ssize_t disk_read(void* cookie, char* buf, std::size_t size) {
  auto* d = static_cast<FailingDisk*>(cookie);
  if (d->pos >= d->good) {
    errno = EIO;
    return -1;
  }
  const long n = std::min<long>(static_cast<long>(size), std::min<long>(d->good, 1000) - d->pos);
  for (long i = 0; i < n; ++i) buf[i] = static_cast<char>((d->pos + i) % 251);
  d->pos += n;
  return n;
}

int disk_seek(void* cookie, off64_t* offset, int whence) {
  auto* d = static_cast<FailingDisk*>(cookie);
  if (whence != SEEK_SET) return -1;
  d->pos = static_cast<long>(*offset);
  return 0;
}

int disk_close(void* cookie) {
  std::unique_ptr<FailingDisk> d(static_cast<FailingDisk*>(cookie));
  return 0;
}

platform::File failing_disk(long good) {
  auto d = std::make_unique<FailingDisk>(FailingDisk{good});
  cookie_io_functions_t io{};
  io.read = disk_read;
  io.seek = disk_seek;
  io.close = disk_close;
  platform::File f(fopencookie(d.get(), "rb", io));
  if (f) d.release();
  return f;
}

TEST(FileArchive, AFailedReadGivesWhatCameBeforeAndKeepsItsError) {
  platform::FileArchive whole(failing_disk(1000000));
  std::vector<std::uint8_t> buf(300);
  EXPECT_EQ(whole.read_at(900, buf), 100u);  // the end of the file is no error
  EXPECT_EQ(buf[0], 900 % 251);
  EXPECT_EQ(whole.error(), 0);

  platform::FileArchive failing(failing_disk(600));
  EXPECT_EQ(failing.read_at(0, buf), 300u);
  EXPECT_EQ(failing.error(), 0);
  EXPECT_LT(failing.read_at(400, buf), 300u);
  EXPECT_EQ(failing.error(), EIO);
  EXPECT_EQ(failing.read_at(700, buf), 0u);
  EXPECT_EQ(failing.error(), EIO);  // the first error is kept
}

}  // namespace
}  // namespace pak2bmp

#include "platform/file_archive.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace pak2bmp::platform {

std::size_t FileArchive::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (dst.empty()) return 0;
  errno = 0;
  if (!seek_to(file_.get(), offset)) {
    // An offset past what a file can hold is no failure of the system: the
    // bytes are not there.
    if (error_ == 0 && errno != 0 && errno != EINVAL && errno != EOVERFLOW) error_ = errno;
    return 0;
  }
  std::size_t got = 0;
  while (got < dst.size()) {
    errno = 0;
    const std::size_t n = std::fread(dst.data() + got, 1, dst.size() - got, file_.get());
    if (n == 0) {
      if (std::ferror(file_.get())) {
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
        std::clearerr(file_.get());
      }
      break;
    }
    got += n;
  }
  return got;
}

}  // namespace pak2bmp::platform

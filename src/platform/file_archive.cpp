#include "platform/file_archive.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace pak2bmp::platform {

std::size_t FileArchive::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (dst.empty()) return 0;
  int error = 0;
  const std::size_t got = platform::read_at(file_.get(), offset, dst, error);
  // The first failure is kept, whichever thread met it.
  int none = 0;
  if (error != 0) error_.compare_exchange_strong(none, error);
  return got;
}

}  // namespace pak2bmp::platform

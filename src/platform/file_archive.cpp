#include "platform/file_archive.hpp"

#include "platform/platform.hpp"

namespace pak2bmp {

std::size_t FileArchive::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (dst.empty()) return 0;
  if (!platform::seek_to(file_.get(), offset)) return 0;
  std::size_t got = 0;
  while (got < dst.size()) {
    const std::size_t n = std::fread(dst.data() + got, 1, dst.size() - got, file_.get());
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace pak2bmp

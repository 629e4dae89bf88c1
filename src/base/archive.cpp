/*
 * Copies archive bytes out of memory; the offset is checked first, so the subtraction that clamps
 * the length cannot wrap.
 */
#include "base/archive.hpp"

#include <algorithm>
#include <cstring>

namespace pak2bmp {

std::size_t MemoryArchive::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(dst.size(), bytes_.size() - offset);
  if (n != 0) std::memcpy(dst.data(), bytes_.data() + offset, n);
  return n;
}

}  // namespace pak2bmp

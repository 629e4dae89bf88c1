// The file helpers that are the same on every system, written over the
// system's own calls of posix.cpp and windows.cpp: the any-case lookup over
// a folder's listing, and reading an open file whole.

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace pak2bmp::platform {

std::vector<std::string> find_ignoring_case(const std::string& folder, std::string_view name, FileType* other) {
  if (other != nullptr) *other = FileType::unknown;
  std::vector<FolderEntry> entries;
  int error = 0;
  std::vector<std::string> found;
  if (!list_folder(folder, entries, error)) return found;
  // Only regular files are candidates: a folder or a FIFO of a matching name
  // is remembered, so that a caller can say what stands there instead.
  for (const FolderEntry& e : entries) {
    if (!equal_ignoring_case(e.name, name)) continue;
    if (e.status.type == FileType::regular) {
      found.push_back(e.name);
    } else if (other != nullptr && *other == FileType::unknown) {
      *other = e.status.type;
    }
  }
  std::sort(found.begin(), found.end());
  if (!found.empty() && other != nullptr) *other = FileType::unknown;
  return found;
}

WholeRead read_whole(std::FILE* file, std::uint64_t limit, std::vector<std::uint8_t>& bytes, int& error) {
  bytes.clear();
  error = 0;
  // The whole file in one allocation where its size is known and allowed;
  // the loop below still reads to the end, however long the file really is.
  if (const auto size = size_of(file); size && *size <= limit && *size <= bytes.max_size()) {
    bytes.reserve(static_cast<std::size_t>(*size));
  }
  std::array<std::uint8_t, std::size_t{1} << 16> buffer;
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n > limit - std::min<std::uint64_t>(limit, bytes.size())) {
      bytes.clear();
      return WholeRead::too_large;
    }
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < buffer.size()) break;
  }
  if (std::ferror(file) != 0) {
    error = errno != 0 ? errno : EIO;
    bytes.clear();
    return WholeRead::failed;
  }
  return WholeRead::read;
}

}  // namespace pak2bmp::platform

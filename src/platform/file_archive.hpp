#pragma once
// An archive read from an open file, by positional reads: several threads
// may read it at once.

#include <atomic>

#include "base/archive.hpp"
#include "platform/file.hpp"

namespace pak2bmp::platform {

class FileArchive final : public Archive {
 public:
  explicit FileArchive(File file) : file_(std::move(file)) {}
  // Reads until dst is full or the file ends; a seek or read that fails
  // gives what was read before it, and its error is kept.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override;

  // The system's error number of the first seek or read that failed (a
  // failing disk, not the end of the file); 0 while none did.
  int error() const { return error_.load(); }

 private:
  File file_;
  std::atomic<int> error_{0};
};

}  // namespace pak2bmp::platform

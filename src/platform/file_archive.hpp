#pragma once
// An archive read from an open file.

#include "base/archive.hpp"
#include "platform/file.hpp"

namespace pak2bmp {

class FileArchive final : public Archive {
 public:
  explicit FileArchive(File file) : file_(std::move(file)) {}
  // Reads until dst is full or the file ends; a seek or read that fails
  // gives what was read before it.
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override;

 private:
  File file_;
};

}  // namespace pak2bmp

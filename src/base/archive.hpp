#pragma once
// The archive being converted, as a source of bytes at absolute offsets.
// The run reads a file (platform/file_archive.hpp); tests and the repacker
// hand in bytes held in memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pak2bmp {

class Archive {
 public:
  virtual ~Archive() = default;
  // Reads up to dst.size() bytes from `offset`; returns how many it got,
  // fewer (or none) where the archive ends. Several threads may read at
  // once (the walk on several threads does).
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) = 0;
};

class MemoryArchive final : public Archive {
 public:
  explicit MemoryArchive(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace pak2bmp

#pragma once
// Building entries that start with a directory of 4-byte slots (bytes 0-2 a
// block offset from the start of the entry, byte 3 unused and holding junk).
// Byte 0 of the entry is both the directory length and the low byte of slot
// 0's offset, so a block named by slot 0 must start at a position whose low
// byte is that length.

#include <cstdint>

#include "bytes.hpp"

namespace samples {

class DirEntry {
 public:
  // `slots` slots of junk (offsets far beyond any entry); byte 0 is `byte0`.
  DirEntry(int slots, int byte0, std::uint32_t seed);

  // Appends `block` and points slot `n` at it (slot 0: padded so that the
  // block starts at a position whose low byte is byte 0); returns where it
  // starts.
  std::uint32_t add_block(int n, const Bytes& block);
  // Points slot `n` at `offset` (byte 0 is kept for slot 0).
  void set_offset(int n, std::uint32_t offset);
  // Appends bytes that no slot names.
  void add_junk(std::size_t n);

  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::uint32_t seed_;
};

}  // namespace samples

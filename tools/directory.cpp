/*
 * Builds an entry in one growing buffer, directory first, with blocks and junk appended behind it
 * and slots patched to point at them.
 */
#include "directory.hpp"

#include <stdexcept>

namespace samples {

DirEntry::DirEntry(int slots, int byte0, std::uint32_t seed) : seed_(seed) {
  for (int n = 0; n < slots; ++n) {
    // Junk offsets point far beyond the entry; byte 3 is junk as well.
    put_u24(bytes_, 4 * static_cast<std::size_t>(n), 0xFFFF00u | static_cast<std::uint32_t>(0xC0 + (n & 0x3F)));
    put_u8(bytes_, 4 * static_cast<std::size_t>(n) + 3, 0x80u | (mix(seed + static_cast<std::uint32_t>(n)) & 0x7F));
  }
  if (slots == 0) bytes_.resize(1);
  // Set last, because the junk offset of slot 0 has just written this byte.
  put_u8(bytes_, 0, static_cast<std::uint32_t>(byte0));
}

void DirEntry::set_offset(int n, std::uint32_t offset) {
  if (offset > 0xFFFFFF) throw std::length_error("block offset beyond 24 bits");
  const std::size_t pos = 4 * static_cast<std::size_t>(n);
  // Writing slot 0 rewrites byte 0, so an offset with another low byte would change the directory
  // length.
  if (n == 0 && (offset & 0xFF) != bytes_[0]) throw std::logic_error("slot 0 must start at its length byte");
  put_u24(bytes_, pos, offset);
}

std::uint32_t DirEntry::add_block(int n, const Bytes& block) {
  if (n == 0) {
    // With 0x35 bytes held and byte 0 at 0x10, this pads to 0x110.
    pad_to_low_byte(bytes_, bytes_.size(), bytes_[0], seed_ + 77);
  }
  const auto at = static_cast<std::uint32_t>(bytes_.size());
  set_offset(n, at);
  append(bytes_, block);
  return at;
}

void DirEntry::add_junk(std::size_t n) { append(bytes_, junk(n, seed_ + 99 + static_cast<std::uint32_t>(bytes_.size()))); }

}  // namespace samples

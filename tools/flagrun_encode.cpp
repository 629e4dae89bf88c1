/*
 * Packs bytes into a 4-byte head (24-bit length, then junk) and groups of up to eight, each led by
 * a control byte whose set bits, highest first, mark a stored byte and whose clear bits repeat the
 * last one. The encoder decodes its own output before returning it.
 */
#include "flagrun_encode.hpp"

#include <stdexcept>

namespace samples {

Bytes flagrun_encode(std::span<const std::uint8_t> data, std::uint8_t junk3) {
  if (data.size() > 0xFFFFFF) throw std::length_error("a packed block holds at most 16,777,215 bytes");
  if (junk3 == 0) throw std::invalid_argument("byte 3 of a packed block must hold junk");
  Bytes out;
  out.reserve(4 + data.size() / 4);
  const auto n = static_cast<std::uint32_t>(data.size());
  out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>((n >> 16) & 0xFF));
  out.push_back(junk3);
  // Both sides start from 0 and carry this across groups, so leading zeros store nothing. The data
  // 5 5 7 becomes control 0xA0, then 5 and 7.
  std::uint8_t last = 0;
  for (std::size_t g = 0; g < data.size(); g += 8) {
    // The control byte is known only after its group, so its place is kept as an index, which
    // survives reallocation.
    const std::size_t control_at = out.size();
    out.push_back(0);
    std::uint8_t control = 0;
    for (std::size_t k = 0; k < 8 && g + k < data.size(); ++k) {
      const std::uint8_t b = data[g + k];
      if (b != last) {
        control = static_cast<std::uint8_t>(control | (0x80u >> k));
        out.push_back(b);
        last = b;
      }
    }
    out[control_at] = control;
  }
  // The maker's own check that what it writes decodes to what it means.
  if (flagrun_decode_for_check(out) != Bytes(data.begin(), data.end())) {
    throw std::logic_error("flag-run coding does not decode back");
  }
  return out;
}

Bytes flagrun_decode_for_check(std::span<const std::uint8_t> packed) {
  if (packed.size() < 4) throw std::runtime_error("packed block too short");
  const std::size_t n = packed[0] | (std::size_t{packed[1]} << 8) | (std::size_t{packed[2]} << 16);
  Bytes out;
  out.reserve(n);
  std::size_t pos = 4;
  std::uint8_t last = 0, control = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) {
      if (pos >= packed.size()) throw std::runtime_error("packed block ends early");
      control = packed[pos++];
    }
    if (control & 0x80u) {
      if (pos >= packed.size()) throw std::runtime_error("packed block ends early");
      last = packed[pos++];
    }
    out.push_back(last);
    // Brings the next flag to the top bit.
    control = static_cast<std::uint8_t>(control << 1);
  }
  return out;
}

}  // namespace samples

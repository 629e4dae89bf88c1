#include "imaging/flagrun_encode.hpp"

namespace pak2bmp {

std::size_t flagrun_encoded_length(Bytes data) {
  std::size_t literals = 0;
  std::uint8_t last = 0;
  for (const std::uint8_t b : data) {
    if (b != last) {
      ++literals;
      last = b;
    }
  }
  return 4 + (data.size() + 7) / 8 + literals;
}

EncodeResult flagrun_encode(Bytes data, MutableBytes dst) {
  EncodeResult r;
  if (data.size() > kFlagrunMaxLength) {
    r.status = EncodeStatus::too_long;
    return r;
  }
  // With room for the longest coding the length need not be known first.
  if (dst.size() < flagrun_bound(data.size())) {
    r.length = flagrun_encoded_length(data);
    if (dst.size() < r.length) {
      r.status = EncodeStatus::no_room;
      return r;
    }
  }
  const std::size_t n = data.size();
  set_le24(dst, 0, static_cast<std::uint32_t>(n));
  dst[3] = 0;
  std::size_t out = 4;
  std::uint8_t last = 0;
  for (std::size_t g = 0; g < n; g += 8) {
    const std::size_t control_at = out++;
    unsigned control = 0;
    const std::size_t end = n - g < 8 ? n : g + 8;
    if (dst.size() - out >= 8) {
      // Room for a literal of every byte of the group: each byte is stored
      // and kept only where it differs from the last, with no branch on the
      // data, which in noisy pictures goes either way at random.
      for (std::size_t i = g; i < end; ++i) {
        const std::uint8_t b = data[i];
        const unsigned differs = b != last ? 1u : 0u;
        control |= differs << (7 - (i - g));
        dst[out] = b;
        out += differs;
        last = b;
      }
    } else {
      for (std::size_t i = g; i < end; ++i) {
        const std::uint8_t b = data[i];
        if (b != last) {
          control |= 0x80u >> (i - g);
          dst[out++] = b;
          last = b;
        }
      }
    }
    dst[control_at] = static_cast<std::uint8_t>(control);
  }
  r.length = out;
  return r;
}

}  // namespace pak2bmp

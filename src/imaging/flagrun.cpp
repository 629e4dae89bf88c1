#include "imaging/flagrun.hpp"

namespace pak2bmp {

std::optional<std::uint32_t> flagrun_length(Bytes src) {
  if (!has_bytes(src, 0, kPackedHeaderSize)) return std::nullopt;
  return le24(src, 0);
}

UnpackResult flagrun_unpack_reference(Bytes src, MutableBytes dst) {
  UnpackResult r;
  const auto n = flagrun_length(src);
  if (!n) {
    r.status = UnpackStatus::no_header;
    return r;
  }
  r.length = *n;
  if (*n > dst.size()) {
    r.status = UnpackStatus::too_large;
    return r;
  }
  std::size_t pos = kPackedHeaderSize;
  std::uint8_t literal = 0;
  std::uint8_t control = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i < *n; ++i) {
    if (bits == 0) {
      if (pos >= src.size()) {
        r.status = UnpackStatus::stream_ends;
        break;
      }
      control = src[pos++];
    }
    if (control & 0x80) {
      if (pos >= src.size()) {
        r.status = UnpackStatus::stream_ends;
        break;
      }
      literal = src[pos++];
    }
    dst[i] = literal;
    bits = (bits + 1) & 7;
    control = static_cast<std::uint8_t>(control << 1);
  }
  r.consumed = pos;
  return r;
}

UnpackResult flagrun_unpack(Bytes src, MutableBytes dst) { return flagrun_unpack_reference(src, dst); }

}  // namespace pak2bmp

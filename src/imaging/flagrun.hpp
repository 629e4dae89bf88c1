#pragma once
// Flag-run coding. A packed sheet is a 24-bit little-endian decoded length n
// (bytes 0-2), an unused byte, and a coded stream of groups: a control byte
// whose bits, from bit 7 down, each make one output byte, either a new
// literal taken from the stream (bit set) or the last literal again (bit
// clear). The last literal starts at 0 and carries over between groups;
// decoding stops after n bytes.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/fields.hpp"

namespace pak2bmp {

enum class UnpackStatus {
  ok,
  no_header,    // fewer than 4 bytes: the decoded length cannot be read
  too_large,    // the decoded length exceeds the destination; nothing written
  stream_ends,  // the coded stream runs past the end of the source
};

struct UnpackResult {
  UnpackStatus status = UnpackStatus::ok;
  std::uint32_t length = 0;  // the decoded length n the sheet declares
  std::size_t consumed = 0;  // source bytes used, header included
};

inline constexpr std::size_t kPackedHeaderSize = 4;

// The decoded length a packed sheet declares, when its header is there.
std::optional<std::uint32_t> flagrun_length(Bytes src);

// Decodes the packed sheet at the start of `src` into `dst`: exactly n bytes
// at positions 0 to n - 1. Reads no byte of `src` beyond the last one the
// stream uses and writes no byte of `dst` beyond n. When the stream runs out
// early, the bytes decoded so far are written and the rest is left as it was.
UnpackResult flagrun_unpack(Bytes src, MutableBytes dst);

// The bit-by-bit decoder, kept as the reference that faster decoders are
// tested against. Same contract as flagrun_unpack.
UnpackResult flagrun_unpack_reference(Bytes src, MutableBytes dst);

// flagrun_unpack without its vector path, as it runs on machines that lack
// the byte shuffle; exposed so that it is tested everywhere. Same contract.
UnpackResult flagrun_unpack_portable(Bytes src, MutableBytes dst);

}  // namespace pak2bmp

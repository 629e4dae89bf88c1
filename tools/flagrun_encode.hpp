#pragma once
// Flag-run coding, the writing side. A packed block is: bytes 0-2 the decoded
// length (24-bit little-endian), byte 3 unused, then groups of one control
// byte and the literals it calls for. Each control byte covers the next 8
// output bytes from bit 7 down: a set bit takes the next literal from the
// stream, a clear bit repeats the last literal (0 before the first one, and
// carried across groups).

#include <cstdint>
#include <span>

#include "bytes.hpp"

namespace samples {

// Codes `data` (at most 16,777,215 bytes). Byte 3 of the result is `junk3`,
// which must not be 0, so that a decoder that reads it is caught.
Bytes flagrun_encode(std::span<const std::uint8_t> data, std::uint8_t junk3);

// The reverse, used only by the maker's check of every block it codes.
Bytes flagrun_decode_for_check(std::span<const std::uint8_t> packed);

}  // namespace samples

#pragma once
// Why an edit cannot go into the archive, as a value: a kind and the numbers
// that go with it, worded once (describe) for its "refused" line.

#include <cstdint>
#include <string>

#include "imaging/image_read.hpp"

namespace pak2bmp::pack {

enum class EditFault : std::uint8_t {
  none,
  unreadable,          // the reader's error in `read`
  file_too_large,      // the file has `count` bytes, more than an edit may have
  size_differs,        // the edit is `a` x `b`, its picture `c` x `d`
  original_refused,    // the game's own picture could not be made
  given_twice,         // the file `other` names the same picture
  colours_missing,     // `count` colours are not in the palette; one is `a` (0xRRGGBB) at (x, y)
  outside_rectangles,  // `count` changed pixels lie outside every sprite rectangle; one at (x, y)
  nothing_holds,       // `count` changed pixels show bytes nothing writes (or a damaged step left); one at (x, y)
  pixel_conflict,      // `count` pixels need bytes that other pixels of the picture need otherwise; one at (x, y)
  palette_conflict,    // colour word `a` lies in bytes the picture also shows as pixels
  disturbs,            // it would change the picture `other`; `a`: 1 its palette, 2 behind its sheet
  entry_too_large,     // entry `a` would grow to `count` bytes, more than `b`
  entry_shared,        // entry `a`'s bytes overlap entry `b`, or a table value lies inside it
  entry_damaged,       // entry `a` did not load whole: `b` of `count` bytes
  entry_may_not_grow,  // entry `a` holds a picture that could not be made, which more bytes could change
  index_short,         // the index does not hold the archive's whole table
  cannot_place,        // a block of entry `a` that cannot move overlaps bytes other pictures read
  verification,        // converting the new archive did not give the picture `other` as expected
};

struct EditRefusal {
  EditFault fault = EditFault::none;
  std::uint64_t count = 0, a = 0, b = 0, c = 0, d = 0;
  std::int32_t x = -1, y = -1;
  std::string other;
  ReadError read;
  explicit operator bool() const { return fault != EditFault::none; }
};

inline EditRefusal refusal(EditFault fault) {
  EditRefusal r;
  r.fault = fault;
  return r;
}

std::string describe(const EditRefusal& r);
std::string describe(const ReadError& e);

}  // namespace pak2bmp::pack

#pragma once
// Why an edit cannot go into the archive, or why a file of EDITS was passed
// over, as values: a kind and the named fields that go with it. The reader,
// the targets, the solver and the layout produce them; pack/wording.cpp
// words them once, for the lines of the repack. Which fields a kind fills is
// noted beside it.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image_read.hpp"
#include "platform/platform.hpp"

namespace pak2bmp::pack {

enum class RefusalKind : std::uint8_t {
  none,
  unreadable,          // the file is no picture the readers can read: `read`
  read_failed,         // the file could not be opened or read: `failure`, the system's reason
  file_too_large,      // the file has more than `limit` bytes, more than an edit may have
  size_differs,        // the edit is `edit_width` x `edit_height`, its picture `width` x `height`, which it must be
  size_not_allowed,    // the edit of a composite is `edit_width` x `edit_height`, not sides of 8 to 512 in steps of 8
  original_refused,    // the game's own picture could not be made
  given_twice,         // the file `other` names the same picture
  colours_missing,     // `count` colours are not in the palette, which had `free_entries` free; one is
                       // `colour` (0xRRGGBB) at `x`, `y`
  outside_rectangles,  // `count` changed pixels lie outside every sprite rectangle; one at `x`, `y`
  nothing_holds,       // `count` changed pixels show bytes nothing writes (or a damaged step left); one at `x`, `y`
  pixel_conflict,      // `count` pixels need bytes that other pixels need otherwise; one at `x`, `y` (if known)
  palette_conflict,    // colour word `word` lies in bytes the picture also shows as pixels
  disturbs,            // it would change picture `other_picture` (file `other`), which shares bytes as `sharing` says
  entry_too_large,     // entry `entry` would grow to `length` bytes, more than `limit`
  entry_shared,        // entry `entry`'s bytes overlap entry `other_entry`, or a table value lies inside it
  entry_damaged,       // entry `entry` did not load whole: `loaded` of `length` bytes
  entry_may_not_grow,  // entry `entry` holds a picture that could not be made, which more bytes could change
  index_short,         // the index does not hold the archive's whole table
  cannot_place,        // a block of entry `entry` that cannot move overlaps bytes other pictures read
  verification,        // converting the new archive did not give picture `other_picture` (file `other`) as expected
  sheet_full,          // rebuilt, its `count` non-zero pixels need `length` sheet bytes, more than the `limit`
                       // a composite's sprite records reach
  out_of_reach,        // `count` pixels lie where no sprite record reaches; one at `x`, `y`; with `other_picture`
                       // (file `other`) set, they are that picture's, which takes its palette from the same bytes
                       // and would have to be rebuilt as a composite
};

// How a disturbed picture shares the bytes an edit would change.
enum class Sharing : std::uint8_t {
  bytes,         // it shows some of the same bytes
  palette,       // it takes its palette from the same bytes
  behind_sheet,  // it reads them behind the end of its own sheet
};

struct EditRefusal {
  RefusalKind kind = RefusalKind::none;
  std::uint64_t count = 0;     // pixels or colours
  std::int32_t x = -1, y = -1;  // one pixel that shows it; -1 when none is named
  std::uint32_t colour = 0;    // a colour as 0xRRGGBB
  std::uint32_t word = 0;      // a colour word's place in the palette
  std::uint64_t free_entries = 0;  // palette entries no picture showed
  std::int32_t edit_width = 0, edit_height = 0;  // the edit's size
  std::int32_t width = 0, height = 0;            // its picture's size
  int entry = 0;               // an entry of the archive
  int other_entry = 0;         // a second entry
  std::uint64_t length = 0;    // bytes an entry would have, or should have had
  std::uint64_t loaded = 0;    // bytes of an entry that were loaded
  std::uint64_t limit = 0;     // bytes an entry or a file may have
  int other_picture = -1;      // the output number of another picture of the archive
  Sharing sharing = Sharing::bytes;
  std::string other;           // the file name another picture goes by (see repack.hpp)
  ReadError read;              // the readers' error
  platform::Failure failure;   // the system's reason a read failed
  // The pixels of the edit that could not be placed, as y * width + x in row
  // order, where the step that refuses knows them (colours_missing,
  // outside_rectangles, nothing_holds, pixel_conflict); empty otherwise. At
  // most `count` of them for a refusal that counts pixels. The repack page
  // marks them.
  std::vector<std::uint32_t> pixels;

  explicit operator bool() const { return kind != RefusalKind::none; }
};

inline EditRefusal refusal(RefusalKind kind) {
  EditRefusal r;
  r.kind = kind;
  return r;
}

// Why a file of EDITS is not taken as an edit.
enum class PassKind : std::uint8_t {
  not_a_picture,  // its name names no picture of the game
  not_a_file,     // it is named like a picture, but holds no regular file: `status`
};

struct PassOver {
  PassKind kind = PassKind::not_a_picture;
  platform::FileStatus status;  // what the name holds instead, or why it could not be looked at
};

}  // namespace pak2bmp::pack

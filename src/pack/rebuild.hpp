#pragma once
// Rebuilding an ADV entry as a composite, where no in-place assignment of
// its sheet bytes gives the picture: a new packed sheet that holds the
// picture's non-zero pixels and new sprite records that place them, in the
// layout of convert/adv.hpp (the sheet's offset at bytes 4-6, the kind byte
// 2 at byte 8, the record count at byte 10, the records from byte 14).
//
// The picture is cut into cells on a grid (records start at most at column
// and row 255 and are at most 255 x 255, so the cells past column or row
// 255 begin there); each cell is trimmed to its non-zero pixels, identical
// cells share their sheet bytes, and the cells are packed into the 256-wide
// sheet on shelves, each starting at a row of at most 255 (a record's
// source is a byte) and ending by row 510. Of the grids tried, the one whose
// sheet is smallest wins, with at most 255 records. Records of width or
// height 0 keep the picture's size where the cells do not reach it. The
// palette is the last 512 bytes of the sheet.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/fields.hpp"
#include "pack/capture.hpp"
#include "pack/model.hpp"
#include "pack/refusal.hpp"

namespace pak2bmp::pack {

// What a rebuilt sheet must keep of the old one, for pictures of later
// entries that read it through the sheet buffer: its decoded length, and
// the bytes they read (decoded position and value).
struct SheetKeep {
  std::optional<std::uint32_t> length;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
};

struct Rebuilt {
  std::vector<std::uint8_t> entry;    // the new entry's bytes
  std::vector<std::uint8_t> decoded;  // its sheet, decoded
  std::size_t sheet_at = 0;           // where the sheet's coding starts in the entry
  int records = 0;
  // The old sheet whose bytes at `kept` other pictures read: edits solved
  // after the rebuild may change them there, and the layout carries them
  // over.
  std::optional<StorageId> old_sheet;
  std::vector<std::uint32_t> kept;
};

// The composite entry that shows `pixels` (width x height, each side a
// multiple of 8 from 8 to 512) with colour words `words`, made from the old
// entry's bytes `old` (its bytes 0-13 not read as fields are kept) and its
// old sheet's decoded bytes `old_sheet` (of which the 12 header bytes are
// kept), or why it cannot be: pixels where no record reaches (out_of_reach),
// more non-zero pixels than the sheet can hold (sheet_full), an entry larger
// than the entry buffer (entry_too_large).
EditRefusal rebuild_composite(Bytes old, Bytes old_sheet, std::int32_t width, std::int32_t height,
                              const std::vector<std::uint8_t>& pixels, const ColourWords& words, const SheetKeep& keep,
                              Rebuilt& out);

// Whether a composite can be width x height: each side a multiple of 8 from
// 8 to 512, as the records' reach rounded up gives it.
bool composite_size(std::int32_t width, std::int32_t height);

}  // namespace pak2bmp::pack

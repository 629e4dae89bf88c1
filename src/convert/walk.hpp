#pragma once
// The steps the three walks share: one entry's fields read through the
// bounded readers (each read noted as a field for the machine), and the
// operations of the machine wrapped with the checks that turn a block, a
// sheet or a rectangle that does not fit into the fault of the picture
// being made. A step that cannot do its part returns its fault
// (FaultKind::none when it succeeded).

#include <cstdint>
#include <optional>

#include "base/fields.hpp"
#include "convert/fault.hpp"
#include "convert/machine.hpp"
#include "imaging/blit.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

// Bytes of an image block besides its W x H pixels: a 12-byte header, 8
// unused bytes and the 512-byte palette after the pixels.
inline constexpr std::uint64_t kBlockHeader = 12;
inline constexpr std::uint64_t kBlockExtra = 532;

// Sheets are 256 pixels wide, a sheet buffer row; two side by side make the
// 512-wide pictures, of which each sheet gives its first 240 rows.
inline constexpr std::int32_t kSheetWidth = static_cast<std::int32_t>(kSheetRow);
inline constexpr std::int32_t kWideWidth = 2 * kSheetWidth;
inline constexpr std::int32_t kHalfRows = 240;

// ETC and ADV compose every picture on a canvas whose first 128 KiB are
// index 0: enough for a 512x240 picture and a 256-wide sheet of up to 512
// rows. Larger pictures clear their own area too.
inline constexpr std::uint64_t kClearedCanvas = 0x20000;

// Byte of the block at which the palette begins: 20 + W x H.
constexpr std::uint64_t block_palette_at(std::uint64_t w, std::uint64_t h) { return 20 + w * h; }

// Slot n of an entry directory starts at entry byte 4n; its bytes 0-2 are a
// 24-bit block offset, its fourth byte is not read.
constexpr std::uint64_t slot_position(std::uint64_t n) { return 4 * n; }

// The 24-bit block offset in the slot at `position` of a directory.
std::optional<std::uint32_t> slot_offset(Bytes entry, std::uint64_t position);

// One loaded entry as a walk reads it.
class EntryWalk {
 public:
  // Loads entry j through the machine.
  EntryWalk(Machine& m, int j) : m_(m), j_(j), bytes_(m.load(j)) {}

  Machine& machine() { return m_; }
  int index() const { return j_; }
  Bytes bytes() const { return bytes_; }

  // Fields of the entry; nothing when their bytes were not loaded.
  std::optional<std::uint32_t> u8(std::uint64_t at);
  std::optional<std::uint32_t> u24(std::uint64_t at);
  std::optional<std::uint32_t> slot(std::uint64_t position) { return u24(position); }

  // Byte 0, the directory length; nothing (after one warning about the
  // entry) when the entry is empty.
  std::optional<std::uint32_t> directory_length();

  // The fault of a slot that was not loaded.
  Fault slot_missing(std::uint64_t position) const;

  // Decodes the packed block into `into`; `length` receives its decoded
  // length. `piece` (and `slot`) name the sheet in the fault.
  Fault decode(const BlockRef& block, Buffer into, Piece piece, std::uint32_t& length, std::uint32_t slot = 0);

  // Takes the palette of a block of `length` bytes just decoded into `buffer`.
  Fault take_palette(Buffer buffer, std::uint32_t length);

  // Places a rectangle of the sheet on the canvas.
  Fault place(const SheetRect& rect);

  // A W x H image block at `block`: its pixels copied into the canvas from
  // byte 0, its palette taken, the picture size set.
  Fault block_picture(const BlockRef& block, std::int32_t w, std::int32_t h);

  void finish(const PictureInfo& info, const Fault& why) { m_.finish(info, why); }

 private:
  Machine& m_;
  int j_;
  Bytes bytes_;
};

}  // namespace pak2bmp

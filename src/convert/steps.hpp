#pragma once
// Steps shared by the converters. Each step that can fail returns the reason
// as text, empty when it succeeded; the converter turns a reason into the
// refusal of the picture it was making.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/sink.hpp"
#include "run/workspace.hpp"

namespace pak2bmp {

using Reason = std::string;  // empty: no fault

// Bytes of an image block besides its W x H pixels: a 12-byte header, 8
// unused bytes and the 512-byte palette after the pixels.
inline constexpr std::uint64_t kBlockHeader = 12;
inline constexpr std::uint64_t kBlockExtra = 532;

// Byte of the block at which the palette begins: 20 + W x H.
constexpr std::uint64_t block_palette_at(std::uint64_t w, std::uint64_t h) { return 20 + w * h; }

// The 24-bit block offset in the slot at `position` of the entry directory
// (bytes position to position + 2; the fourth byte is not read).
std::optional<std::uint32_t> slot_offset(Bytes entry, std::uint64_t position);

// Copies the W x H image block at `block` of the loaded entry into the
// canvas and its palette into the palette, and sets the picture size.
Reason write_block_picture(Workspace& ws, std::uint64_t block, int w, int h);

// Decodes the packed sheet at `offset` of the loaded entry into `dst`;
// `length` receives its decoded length. `what` names the sheet in reasons.
Reason unpack_at(const Workspace& ws, std::uint64_t offset, MutableBytes dst, std::string_view what,
                 std::uint32_t& length);

// Copies the last 512 bytes of a decoded block of `length` bytes held at the
// start of `decoded` into the palette.
Reason take_palette(Workspace& ws, Bytes decoded, std::uint32_t length);

// Places a rectangle of the sheet in sheet_buf on the canvas, rows of the
// current img_width; a rectangle that would leave either buffer is a fault.
Reason place_sheet(Workspace& ws, std::int32_t dst_x, std::int32_t dst_y, std::int32_t src_x,
                   std::int32_t src_y, std::int32_t width, std::int32_t height);

// Sets the first n bytes of the canvas (at most all of it) to index 0.
void clear_canvas(Workspace& ws, std::uint64_t n);

// Saves the picture when `why` is empty, refuses it otherwise.
void finish_picture(Workspace& ws, Sink& sink, const PictureInfo& info, const Reason& why);

}  // namespace pak2bmp

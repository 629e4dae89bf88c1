#pragma once
// Steps shared by the converters. Each step that can fail returns its fault
// (FaultKind::none when it succeeded); the converter turns a fault into the
// refusal of the picture it was making.

#include <cstdint>
#include <optional>

#include "convert/workspace.hpp"
#include "convert/fault.hpp"
#include "convert/sink.hpp"
#include "imaging/blit.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

// Bytes of an image block besides its W x H pixels: a 12-byte header, 8
// unused bytes and the 512-byte palette after the pixels.
inline constexpr std::uint64_t kBlockHeader = 12;
inline constexpr std::uint64_t kBlockExtra = 532;

// Byte of the block at which the palette begins: 20 + W x H.
constexpr std::uint64_t block_palette_at(std::uint64_t w, std::uint64_t h) { return 20 + w * h; }

// The 24-bit block offset in the slot at `position` of the entry directory
// (bytes position to position + 2; the fourth byte is not read).
std::optional<std::uint32_t> slot_offset(Bytes entry, std::uint64_t position);

// The fault of a slot that was not loaded.
Fault slot_missing(const Workspace& ws, std::uint64_t position);

// Byte 0 of the entry, the directory length; nothing (after one warning
// about entry j) when the entry is empty.
std::optional<std::uint32_t> directory_length(const Workspace& ws, Sink& sink, int j);

// Copies the W x H image block at `block` of the loaded entry into the
// canvas and its palette into the palette, and sets the picture size
// (without drawing: only the size and the check).
Fault write_block_picture(Workspace& ws, std::uint64_t block, int w, int h);

// Decodes the packed sheet at `offset` of the loaded entry into `dst`;
// `length` receives its decoded length. `piece` (and `slot`) name the sheet.
Fault unpack_at(const Workspace& ws, std::uint64_t offset, MutableBytes dst, Piece piece, std::uint32_t& length,
                std::uint32_t slot = 0);

// Copies the last 512 bytes of a decoded block of `length` bytes held at the
// start of `decoded` into the palette (without drawing: only the check).
Fault take_palette(Workspace& ws, Bytes decoded, std::uint32_t length);

// Places a rectangle of the sheet in sheet_buf on the canvas, rows of the
// current img_width; a rectangle that would leave either buffer is a fault
// (without drawing: only the check).
Fault place_sheet(Workspace& ws, const SheetRect& rect);

// Sets the first n bytes of the canvas (at most all of it) to index 0.
void clear_canvas(Workspace& ws, std::uint64_t n);

// The picture in the workspace: img_width x img_height of the canvas with
// the palette; nothing when its size does not fit the canvas.
std::optional<Picture> workspace_picture(const Workspace& ws);

// Hands the picture in the workspace to the sink when `why` is no fault,
// and refuses it otherwise; a picture the sink does not want is passed over.
void finish_picture(Workspace& ws, Sink& sink, const PictureInfo& info, const Fault& why);

// Keeps ws.drawing for one converter's walk and sets it back to true when
// the walk ends, also when a sink's fatal error ends it.
class DrawingScope {
 public:
  explicit DrawingScope(Workspace& ws) : ws_(ws) {}
  ~DrawingScope() { ws_.drawing = true; }
  DrawingScope(const DrawingScope&) = delete;
  DrawingScope& operator=(const DrawingScope&) = delete;

 private:
  Workspace& ws_;
};

}  // namespace pak2bmp

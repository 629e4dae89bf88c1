#pragma once
// The shared workspace of one run: the entry being converted, the canvas the
// picture is assembled on, the sheet being placed, the index, the palette and
// the picture size. The run allocates it once and passes it by reference;
// nothing else owns picture memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/archive.hpp"
#include "base/fields.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

inline constexpr std::size_t kEntryBufSize = 0xD4000;   // 868,352
inline constexpr std::size_t kCanvasSize = 0x4B000;     // 307,200
inline constexpr std::size_t kSheetBufSize = 0x4B000;   // 307,200
inline constexpr std::size_t kIndexSize = 0x15E8;       // 5,608

struct Workspace {
  // Allocates the buffers in the order entry_buf, canvas, sheet_buf,
  // index_table, all zeroed. Throws std::bad_alloc when memory is short.
  Workspace();

  std::vector<std::uint8_t> entry_buf;
  std::vector<std::uint8_t> canvas;
  std::vector<std::uint8_t> sheet_buf;
  std::vector<std::uint8_t> index_table;
  std::array<std::uint8_t, kPaletteBytes> palette{};  // 256 colour words

  std::int32_t img_width = 0;
  std::int32_t img_height = 0;

  // False while a converter walks past a picture that is not wanted (see
  // Sink::wanted): the steps then make only the changes a later picture can
  // see, every write into sheet_buf, and check the rest without doing it, so
  // that the walk takes the same turns as when the picture is made.
  bool drawing = true;

  // The open archive; set by the run (or a test) before a converter runs.
  std::unique_ptr<Archive> pak;

  // How many bytes of entry_buf the current entry actually filled, and how
  // many bytes of index_table the index file filled.
  std::size_t entry_len = 0;
  std::size_t index_len = 0;

  // The bytes of the current entry that were actually loaded. Every field of
  // an entry is read from this span, never from entry_buf as a whole.
  Bytes entry() const { return Bytes(entry_buf).first(entry_len); }
};

}  // namespace pak2bmp

/*
 * Gives every buffer its full size up front, zero-filled.
 */
#include "convert/workspace.hpp"

namespace pak2bmp {

Workspace::Workspace()
    : entry_buf(kEntryBufSize),
      canvas(kCanvasSize),
      sheet_buf(kSheetBufSize),
      index_table(kIndexSize) {}

}  // namespace pak2bmp

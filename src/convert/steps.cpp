#include "convert/steps.hpp"

#include <algorithm>
#include <cstring>

#include "imaging/blit.hpp"
#include "imaging/flagrun.hpp"
#include "run/output.hpp"

namespace pak2bmp {

namespace {

std::string hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

std::string loaded(const Workspace& ws) { return std::to_string(ws.entry_len) + " bytes loaded for the entry"; }

}  // namespace

std::optional<std::uint32_t> slot_offset(Bytes entry, std::uint64_t position) { return le24(entry, position); }

Reason write_block_picture(Workspace& ws, std::uint64_t block, int w, int h) {
  const Bytes entry = ws.entry();
  const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
  if (!has_bytes(entry, block, kBlockExtra + pixels)) {
    return "its " + std::to_string(w) + "x" + std::to_string(h) + " image block at " + hex(block) + " (" +
           std::to_string(kBlockExtra + pixels) + " bytes) reaches past the " + loaded(ws);
  }
  ws.img_width = w;
  ws.img_height = h;
  std::memcpy(ws.palette.data(), entry.data() + block + block_palette_at(w, h), kPaletteSize);
  std::memcpy(ws.canvas.data(), entry.data() + block + kBlockHeader, pixels);
  return {};
}

Reason unpack_at(const Workspace& ws, std::uint64_t offset, MutableBytes dst, std::string_view what,
                 std::uint32_t& length) {
  const Bytes entry = ws.entry();
  const std::string name(what);
  if (offset >= entry.size()) {
    return name + " at " + hex(offset) + " lies past the " + loaded(ws);
  }
  const UnpackResult r = flagrun_unpack(entry.subspan(offset), dst);
  length = r.length;
  switch (r.status) {
    case UnpackStatus::ok: return {};
    case UnpackStatus::no_header:
      return name + " at " + hex(offset) + " is cut off by the end of the " + loaded(ws);
    case UnpackStatus::too_large:
      return name + " at " + hex(offset) + " decodes to " + std::to_string(r.length) + " bytes, more than the " +
             std::to_string(dst.size()) + " bytes of room";
    case UnpackStatus::stream_ends:
      return name + " at " + hex(offset) + " (" + std::to_string(r.length) +
             " bytes decoded) runs past the end of the " + loaded(ws);
  }
  return name + ": cannot be decoded";
}

Reason take_palette(Workspace& ws, Bytes decoded, std::uint32_t length) {
  if (length < kPaletteSize || length > decoded.size()) {
    return "its decoded block of " + std::to_string(length) + " bytes is too short to hold a 512-byte palette";
  }
  std::memcpy(ws.palette.data(), decoded.data() + (length - kPaletteSize), kPaletteSize);
  return {};
}

Reason place_sheet(Workspace& ws, std::int32_t dst_x, std::int32_t dst_y, std::int32_t src_x,
                   std::int32_t src_y, std::int32_t width, std::int32_t height) {
  if (blit_sheet(ws.sheet_buf, ws.canvas, ws.img_width, dst_x, dst_y, src_x, src_y, width, height)) return {};
  return "a " + std::to_string(width) + "x" + std::to_string(height) + " rectangle from (" +
         std::to_string(src_x) + "," + std::to_string(src_y) + ") of the sheet to (" + std::to_string(dst_x) +
         "," + std::to_string(dst_y) + ") leaves the sheet buffer or the canvas";
}

void clear_canvas(Workspace& ws, std::uint64_t n) {
  std::fill_n(ws.canvas.begin(), std::min<std::uint64_t>(n, ws.canvas.size()), std::uint8_t{0});
}

void finish_picture(Workspace& ws, Sink& sink, const PictureInfo& info, const Reason& why) {
  if (!why.empty()) {
    sink.refuse({info.tag, info.number, info.entry, why});
    return;
  }
  if (!workspace_picture(ws)) {
    sink.refuse({info.tag, info.number, info.entry,
                 "a " + std::to_string(ws.img_width) + "x" + std::to_string(ws.img_height) +
                     " picture does not fit the canvas"});
    return;
  }
  sink.save(ws, info);
}

}  // namespace pak2bmp

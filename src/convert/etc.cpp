// ETC.PAK: 93 entries, of which 36 are converted under a fixed schedule and
// the rest passed over without being read. Pictures are composed on the
// canvas from 256-wide sheets (packed, or stored whole in the pair lists),
// except the packed pictures, which decode straight into the canvas. Output
// numbers are a gap-free count of the pictures in walk order; a refused
// picture still uses up its number. Every sheet is decoded or copied into
// sheet_buf, also for a picture that is not wanted: a later sheet that
// decodes shorter than the rows placed from it shows what an earlier one
// left there.

#include "convert/etc.hpp"

#include <algorithm>
#include <string_view>

#include "convert/index.hpp"
#include "convert/schedule.hpp"
#include "convert/steps.hpp"

namespace pak2bmp {

namespace {

// Every picture is composed over a canvas cleared at least this far, which
// covers a 512x240 picture and a 256-wide sheet of up to 512 rows.
constexpr std::uint64_t kClearBytes = 131072;

constexpr std::int32_t kSheetWidth = 256;
constexpr std::int32_t kWideWidth = 512;
constexpr std::int32_t kHalfRows = 240;
constexpr std::int32_t kSetFirstRows = 256;  // picture 1 of the sheet set is 256x256

constexpr std::uint32_t kHeightBias = 530;

// A packed picture: a 320x240 image block coded from byte 4 of the entry.
constexpr std::uint64_t kPackedPictureAt = 4;
constexpr std::int32_t kPackedWidth = 320;
constexpr std::int32_t kPackedHeight = 240;

// Of each unpacked half of a pair list, the header and the first 240 rows
// are copied; the left half's palette lies where a 256x240 block keeps it.
constexpr std::uint64_t kHalfBytes = kBlockHeader + std::uint64_t{kSheetWidth} * kHalfRows;  // 61,452
constexpr std::uint64_t kHalfPaletteAt = block_palette_at(kSheetWidth, kHalfRows);           // 61,460

class EtcWalk {
 public:
  EtcWalk(Workspace& ws, Sink& sink, const Schedule& schedule) : ws_(ws), sink_(sink), schedule_(schedule) {}

  void run() {
    const DrawingScope scope(ws_);
    for (int j = 0; j < schedule_.entries; ++j) {
      countdown(sink_, schedule_, j);
      const EtcLayout layout = etc_layout(j);
      if (layout == EtcLayout::none) continue;
      j_ = j;
      layout_ = etc_layout_name(layout);
      load_entry(ws_, sink_, schedule_, j);
      clear_canvas(ws_, etc_clear_bytes(j, layout));
      walk_etc_entry(*this, j, layout);
    }
  }

 private:
  template <class Walk>
  friend void ::pak2bmp::walk_etc_entry(Walk&, int, EtcLayout);

  void finish(const Fault& why) {
    finish_picture(ws_, sink_, {schedule_.tag, number_, j_, layout_}, why);
    ++number_;
  }

  // Makes the next picture, or only walks it (see Workspace::drawing) when
  // it is not wanted and no wanted picture is composed over it.
  void draw_next(bool under_wanted = false) {
    ws_.drawing = under_wanted || sink_.wanted(schedule_.tag, number_);
  }

  // Decodes the packed sheet named by slot n into sheet_buf.
  Fault decode_slot(int n, std::uint32_t& length) {
    const std::uint64_t position = 4 * static_cast<std::uint64_t>(n);
    const auto offset = slot_offset(ws_.entry(), position);
    if (!offset) return slot_missing(ws_, position);
    return unpack_at(ws_, *offset, ws_.sheet_buf, Piece::slot_sheet, length, static_cast<std::uint32_t>(n));
  }

  // Decodes slot n, takes its palette when asked, and places its first
  // `rows` rows at (x, y). A sheet that failed is not placed.
  Fault sheet_step(int n, bool palette, std::int32_t x, std::int32_t y, std::int32_t rows) {
    std::uint32_t length = 0;
    Fault why = decode_slot(n, length);
    if (why.ok() && palette) why = take_palette(ws_, ws_.sheet_buf, length);
    if (!why.ok()) return why;
    return place_sheet(ws_, {x, y, 0, 0, kSheetWidth, rows});
  }

  // Entry 2: picture 1 from slot 1 (256x256), picture 2 from slot 2
  // (256x240), pictures 3 and 4 from slots 3+4 and 5+6 side by side
  // (512x240, the left sheet's palette). Byte 0 and slot 0 are not read.
  void sheet_set() {
    ws_.img_width = kSheetWidth;
    ws_.img_height = kSetFirstRows;
    draw_next();
    finish(sheet_step(1, true, 0, 0, kSetFirstRows));

    ws_.img_height = kHalfRows;
    clear_canvas(ws_, kClearBytes);
    draw_next();
    finish(sheet_step(2, true, 0, 0, kHalfRows));

    ws_.img_width = kWideWidth;
    for (const int left : {3, 5}) {
      clear_canvas(ws_, kClearBytes);
      draw_next();
      FirstFault f;
      f.note(sheet_step(left, true, 0, 0, kHalfRows));
      f.note(sheet_step(left + 1, false, kSheetWidth, 0, kHalfRows));
      finish(f.first);
    }
  }

  // Entries 47, 55-58: one picture per slot from slot 1 on, while the slot
  // position is below the directory length. The height is not stored but
  // follows from the decoded length.
  void sheet_list() {
    const auto dir_len = directory_length(ws_, sink_, j_);
    if (!dir_len) return;
    for (std::uint32_t k = 4; k < *dir_len; k += 4) {
      draw_next();
      std::uint32_t length = 0;
      Fault why = decode_slot(static_cast<int>(k / 4), length);
      if (why.ok()) why = take_palette(ws_, ws_.sheet_buf, length);
      ws_.img_width = kSheetWidth;
      ws_.img_height = 0;
      if (why.ok()) {
        const std::int64_t h = etc_sheet_list_height(length);
        if (h <= 0) {
          why = fault(FaultKind::height_not_positive);
          why.length = length;
        } else {
          ws_.img_height = static_cast<std::int32_t>(h);
          clear_canvas(ws_, std::max<std::uint64_t>(kClearBytes, std::uint64_t{kSheetWidth} * std::uint64_t(h)));
          why = place_sheet(ws_, {0, 0, 0, 0, kSheetWidth, ws_.img_height});
        }
      }
      finish(why);
    }
  }

  // Entries 48-54: decoded into the canvas itself, then the pixels are moved
  // 12 bytes down over the block header (an overlapping move, lowest byte
  // first). Nothing of it is seen by a later picture, each of which clears
  // the canvas it is composed on: one that is not wanted is not decoded.
  void packed_picture() {
    draw_next();
    if (!ws_.drawing) {
      finish(kNoFault);
      return;
    }
    std::uint32_t length = 0;
    FirstFault f;
    f.note(unpack_at(ws_, kPackedPictureAt, ws_.canvas, Piece::packed_picture, length));
    if (f.ok()) f.note(take_palette(ws_, ws_.canvas, length));
    ws_.img_width = kPackedWidth;
    ws_.img_height = kPackedHeight;
    if (f.ok()) {
      const auto pixels = ws_.canvas.begin() + static_cast<std::ptrdiff_t>(kBlockHeader);
      std::copy(pixels, pixels + std::ptrdiff_t{kPackedWidth} * kPackedHeight, ws_.canvas.begin());
    }
    finish(f.first);
  }

  // Copies the first 61,452 bytes of the unpacked half named at slot
  // position `position` into sheet_buf and places its 240 rows at column x.
  Fault half_step(std::uint64_t position, std::int32_t x) {
    const Bytes entry = ws_.entry();
    const auto offset = slot_offset(entry, position);
    if (!offset) return slot_missing(ws_, position);
    if (!has_bytes(entry, *offset, kHalfBytes)) {
      Fault f = fault(FaultKind::half_past_entry);
      f.position = position;
      f.offset = *offset;
      f.length = kHalfBytes;
      f.limit = ws_.entry_len;
      return f;
    }
    std::copy_n(entry.begin() + static_cast<std::ptrdiff_t>(*offset), kHalfBytes, ws_.sheet_buf.begin());
    return place_sheet(ws_, {x, 0, 0, 0, kSheetWidth, kHalfRows});
  }

  Fault half_palette(std::uint64_t position) {
    const Bytes entry = ws_.entry();
    const auto offset = slot_offset(entry, position);
    if (!offset) return slot_missing(ws_, position);
    const std::uint64_t at = std::uint64_t{*offset} + kHalfPaletteAt;
    if (!has_bytes(entry, at, kPaletteSize)) {
      Fault f = fault(FaultKind::half_palette_past_entry);
      f.offset = at;
      f.limit = ws_.entry_len;
      return f;
    }
    if (ws_.drawing) std::copy_n(entry.begin() + static_cast<std::ptrdiff_t>(at), kPaletteSize, ws_.palette.begin());
    return kNoFault;
  }

  // Entries 59-73: pairs of slots from byte 0 on, while the pair position is
  // below the directory length; each pair names a left and a right half, and
  // only the left half's palette is used.
  void pair_list() {
    const auto dir_len = directory_length(ws_, sink_, j_);
    if (!dir_len) return;
    ws_.img_width = kWideWidth;
    ws_.img_height = kHalfRows;
    for (std::uint32_t k = 0; k < *dir_len; k += 8) {
      clear_canvas(ws_, kClearBytes);
      draw_next();
      FirstFault f;
      f.note(half_step(k, 0));
      f.note(half_palette(k));
      f.note(half_step(k + 4, kSheetWidth));
      finish(f.first);
    }
  }

  // Entries 85-92: slots 0 and 1 side by side over slots 2 and 3. A whole
  // set is one 512x480 picture with the bottom left quarter's palette; the
  // others save the top row as a 512x240 picture and then compose the bottom
  // row over it, without clearing, as the second picture.
  void quarter_set(bool whole) {
    ws_.img_width = kWideWidth;
    ws_.img_height = 2 * kHalfRows;
    // The top row is made also when only the picture over it is wanted.
    draw_next(!whole && sink_.wanted(schedule_.tag, number_ + 1));
    FirstFault top;
    top.note(sheet_step(0, true, 0, 0, kHalfRows));
    top.note(sheet_step(1, false, kSheetWidth, 0, kHalfRows));
    std::int32_t row = kHalfRows;
    FirstFault second;
    if (whole) {
      second = top;
    } else {
      ws_.img_height = kHalfRows;
      finish(top.first);
      row = 0;
      draw_next();
    }
    second.note(sheet_step(2, true, 0, row, kHalfRows));
    second.note(sheet_step(3, false, kSheetWidth, row, kHalfRows));
    if (!whole && !top.ok()) second.note(fault(FaultKind::composed_over_refused));
    finish(second.first);
  }

  Workspace& ws_;
  Sink& sink_;
  const Schedule& schedule_;
  int number_ = 0;
  int j_ = 0;
  std::string_view layout_;
};

}  // namespace

EtcLayout etc_layout(int j) {
  if (j == 2) return EtcLayout::sheet_set;
  if (j == 47 || (j >= 55 && j <= 58)) return EtcLayout::sheet_list;
  if (j >= 48 && j <= 54) return EtcLayout::packed_picture;
  if (j >= 59 && j <= 73) return EtcLayout::pair_list;
  if (j >= 85 && j <= 92) return EtcLayout::quarter_set;
  return EtcLayout::none;
}

std::string_view etc_layout_name(EtcLayout layout) {
  switch (layout) {
    case EtcLayout::sheet_set: return "sheet set";
    case EtcLayout::sheet_list: return "sheet list";
    case EtcLayout::packed_picture: return "packed picture";
    case EtcLayout::pair_list: return "pair list";
    case EtcLayout::quarter_set: return "quarter set";
    case EtcLayout::none: break;
  }
  return "none";
}

bool etc_quarter_set_is_whole(int j) { return j == 86 || j == 87 || j == 88 || j == 91; }

std::uint64_t etc_clear_bytes(int j, EtcLayout layout) {
  const bool whole_quarters = layout == EtcLayout::quarter_set && etc_quarter_set_is_whole(j);
  return whole_quarters ? std::uint64_t{kWideWidth} * 2 * kHalfRows : kClearBytes;
}

std::int64_t etc_sheet_list_height(std::uint32_t decoded_length) {
  // Integer division in C++ truncates toward zero, as the format's rule does.
  return (std::int64_t{decoded_length} - kHeightBias) / kSheetWidth;
}

void convert_etc(Workspace& ws, Sink& sink, const Schedule& schedule) { EtcWalk(ws, sink, schedule).run(); }

}  // namespace pak2bmp

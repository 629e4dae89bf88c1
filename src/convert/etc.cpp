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

#include "convert/schedule.hpp"
#include "convert/walk.hpp"

namespace pak2bmp {

namespace {

constexpr std::int32_t kSetFirstRows = 256;  // picture 1 of the sheet set is 256x256

constexpr std::uint32_t kHeightBias = 530;

// A packed picture: a 320x240 image block coded from byte 4 of the entry.
constexpr std::uint32_t kPackedPictureAt = 4;
constexpr std::int32_t kPackedWidth = 320;
constexpr std::int32_t kPackedHeight = 240;

// Of each unpacked half of a pair list, the header and the first 240 rows
// are copied; the left half's palette lies where a 256x240 block keeps it.
constexpr std::uint64_t kHalfBytes = kBlockHeader + std::uint64_t{kSheetWidth} * kHalfRows;  // 61,452
constexpr std::uint64_t kHalfPaletteAt = block_palette_at(kSheetWidth, kHalfRows);           // 61,460

// Quarter sets 86, 87, 88 and 91 make one 512x480 picture; the others two
// 512x240 pictures, the second composed over the first.
bool quarter_set_is_whole(int j) { return j == 86 || j == 87 || j == 88 || j == 91; }

constexpr std::uint32_t kHalfExtent = kHalfPaletteAt + kPaletteBytes;                         // 61,972

class EtcWalk {
 public:
  EtcWalk(Machine& m, int& number) : m_(m), tag_(m.schedule().tag), number_(number) {}

  void run(int j) {
    m_.countdown(j);
    const EtcLayout layout = etc_layout(j);
    if (layout == EtcLayout::none) return;
    layout_ = etc_layout_name(layout);
    EntryWalk entry(m_, j);
    entry_ = &entry;
    const bool whole = quarter_set_is_whole(j);
    // Both 512x240 halves of a whole quarter set are cleared; every other
    // entry starts on the cleared 128 KiB.
    m_.clear(layout == EtcLayout::quarter_set && whole ? std::uint64_t{kWideWidth} * 2 * kHalfRows : kClearedCanvas);
    switch (layout) {
      case EtcLayout::sheet_set: sheet_set(); break;
      case EtcLayout::sheet_list: sheet_list(); break;
      case EtcLayout::packed_picture: packed_picture(); break;
      case EtcLayout::pair_list: pair_list(); break;
      case EtcLayout::quarter_set: quarter_set(whole); break;
      case EtcLayout::none: break;
    }
  }

 private:
  void finish(const Fault& why) {
    entry_->finish({tag_, number_, entry_->index(), layout_}, why);
    ++number_;
  }

  // Makes the next picture, or only walks it when it is not wanted and no
  // wanted picture is composed over it.
  bool draw_next(bool under_wanted = false) {
    const bool on = under_wanted || m_.wanted(number_);
    m_.drawing(on);
    return on;
  }

  void size(std::int32_t w, std::int32_t h) { m_.size(w, h); }

  // Decodes the packed sheet named by slot n into sheet_buf.
  Fault decode_slot(int n, std::uint32_t& length) {
    const std::uint64_t position = slot_position(static_cast<std::uint64_t>(n));
    const auto offset = entry_->slot(position);
    if (!offset) return entry_->slot_missing(position);
    const BlockRef sheet{RefKind::field, static_cast<std::uint32_t>(position), *offset, 0, n == 0};
    return entry_->decode(sheet, Buffer::sheet, Piece::slot_sheet, length, static_cast<std::uint32_t>(n));
  }

  // Decodes slot n, takes its palette when asked, and places its first
  // `rows` rows at (x, y). A sheet that failed is not placed.
  Fault sheet_step(int n, bool palette, std::int32_t x, std::int32_t y, std::int32_t rows) {
    std::uint32_t length = 0;
    Fault why = decode_slot(n, length);
    if (why.ok() && palette) why = entry_->take_palette(Buffer::sheet, length);
    if (!why.ok()) return why;
    return entry_->place({x, y, 0, 0, kSheetWidth, rows});
  }

  // Entry 2: picture 1 from slot 1 (256x256), picture 2 from slot 2
  // (256x240), pictures 3 and 4 from slots 3+4 and 5+6 side by side
  // (512x240, the left sheet's palette). Byte 0 and slot 0 are not read.
  void sheet_set() {
    size(kSheetWidth, kSetFirstRows);
    draw_next();
    finish(sheet_step(1, true, 0, 0, kSetFirstRows));

    size(kSheetWidth, kHalfRows);
    m_.clear(kClearedCanvas);
    draw_next();
    finish(sheet_step(2, true, 0, 0, kHalfRows));

    size(kWideWidth, kHalfRows);
    for (const int left : {3, 5}) {
      m_.clear(kClearedCanvas);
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
    const auto dir_len = entry_->directory_length();
    if (!dir_len) return;
    for (std::uint32_t k = 4; k < *dir_len; k += 4) {
      draw_next();
      std::uint32_t length = 0;
      Fault why = decode_slot(static_cast<int>(k / 4), length);
      if (why.ok()) why = entry_->take_palette(Buffer::sheet, length);
      size(kSheetWidth, 0);
      if (why.ok()) {
        const std::int64_t h = etc_sheet_list_height(length);
        if (h <= 0) {
          why = fault(FaultKind::height_not_positive);
          why.length = length;
        } else {
          const auto rows = static_cast<std::int32_t>(h);
          size(kSheetWidth, rows);
          m_.clear(std::max<std::uint64_t>(kClearedCanvas, std::uint64_t{kSheetWidth} * std::uint64_t(h)));
          why = entry_->place({0, 0, 0, 0, kSheetWidth, rows});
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
    if (!draw_next()) {
      finish(kNoFault);
      return;
    }
    std::uint32_t length = 0;
    FirstFault f;
    const BlockRef block{RefKind::fixed, kPackedPictureAt, kPackedPictureAt};
    f.note(entry_->decode(block, Buffer::canvas, Piece::packed_picture, length));
    if (f.ok()) f.note(entry_->take_palette(Buffer::canvas, length));
    size(kPackedWidth, kPackedHeight);
    if (f.ok()) m_.shift_canvas(kBlockHeader, std::uint64_t{kPackedWidth} * kPackedHeight);
    finish(f.first);
  }

  // The unpacked half named at slot position `position`, as far as the
  // pictures read it: the left half's palette too where the entry holds it.
  std::optional<BlockRef> half(std::uint64_t position, bool left, Fault& why) {
    const auto offset = entry_->slot(position);
    if (!offset) {
      why = entry_->slot_missing(position);
      return std::nullopt;
    }
    const bool palette = left && has_bytes(entry_->bytes(), *offset, kHalfExtent);
    return BlockRef{RefKind::field, static_cast<std::uint32_t>(position), *offset,
                    static_cast<std::uint32_t>(palette ? kHalfExtent : kHalfBytes), position == 0};
  }

  // Copies the first 61,452 bytes of the half into sheet_buf and places its
  // 240 rows at column x.
  Fault half_step(std::uint64_t position, bool left, std::int32_t x) {
    Fault why;
    const auto block = half(position, left, why);
    if (!block) return why;
    if (!has_bytes(entry_->bytes(), block->offset, kHalfBytes)) {
      Fault f = fault(FaultKind::half_past_entry);
      f.position = position;
      f.offset = block->offset;
      f.length = kHalfBytes;
      f.limit = entry_->bytes().size();
      return f;
    }
    m_.copy_to_sheet(*block, kHalfBytes);
    return entry_->place({x, 0, 0, 0, kSheetWidth, kHalfRows});
  }

  Fault half_palette(std::uint64_t position) {
    Fault why;
    auto block = half(position, true, why);
    if (!block) return why;
    const std::uint64_t at = block->offset + kHalfPaletteAt;
    if (!has_bytes(entry_->bytes(), at, kPaletteBytes)) {
      Fault f = fault(FaultKind::half_palette_past_entry);
      f.offset = at;
      f.limit = entry_->bytes().size();
      return f;
    }
    m_.palette_from_block(*block, kHalfPaletteAt);
    return kNoFault;
  }

  // Entries 59-73: pairs of slots from byte 0 on, while the pair position is
  // below the directory length; each pair names a left and a right half, and
  // only the left half's palette is used.
  void pair_list() {
    const auto dir_len = entry_->directory_length();
    if (!dir_len) return;
    size(kWideWidth, kHalfRows);
    for (std::uint32_t k = 0; k < *dir_len; k += 8) {
      m_.clear(kClearedCanvas);
      draw_next();
      FirstFault f;
      f.note(half_step(k, true, 0));
      f.note(half_palette(k));
      f.note(half_step(k + 4, false, kSheetWidth));
      finish(f.first);
    }
  }

  // Entries 85-92: slots 0 and 1 side by side over slots 2 and 3. A whole
  // set is one 512x480 picture with the bottom left quarter's palette; the
  // others save the top row as a 512x240 picture and then compose the bottom
  // row over it, without clearing, as the second picture.
  void quarter_set(bool whole) {
    size(kWideWidth, 2 * kHalfRows);
    // The top row is made also when only the picture over it is wanted.
    draw_next(!whole && m_.wanted(number_ + 1));
    FirstFault top;
    top.note(sheet_step(0, true, 0, 0, kHalfRows));
    top.note(sheet_step(1, false, kSheetWidth, 0, kHalfRows));
    std::int32_t row = kHalfRows;
    FirstFault second;
    if (whole) {
      second = top;
    } else {
      size(kWideWidth, kHalfRows);
      finish(top.first);
      row = 0;
      draw_next();
    }
    second.note(sheet_step(2, true, 0, row, kHalfRows));
    second.note(sheet_step(3, false, kSheetWidth, row, kHalfRows));
    if (!whole && !top.ok()) second.note(fault(FaultKind::composed_over_refused));
    finish(second.first);
  }

  Machine& m_;
  std::string_view tag_;
  int& number_;  // the output number of the next picture
  EntryWalk* entry_ = nullptr;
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

std::int64_t etc_sheet_list_height(std::uint32_t decoded_length) {
  // Integer division in C++ truncates toward zero, as the format's rule does.
  return (std::int64_t{decoded_length} - kHeightBias) / kSheetWidth;
}

void convert_etc(Machine& m, int j, Carry& carry) { EtcWalk(m, carry.next_number).run(j); }

}  // namespace pak2bmp

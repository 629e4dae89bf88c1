// The ETC walk, step for step as the converter takes them (the steps after a
// fault still run where the converter runs them, so that the staircase
// moves on as the sheet buffer does).

#include <algorithm>

#include "convert/etc.hpp"
#include "convert/steps.hpp"
#include "pack/model_walk.hpp"

namespace pak2bmp::pack {

namespace {

constexpr std::uint64_t kClearBytes = 131072;
constexpr std::int32_t kSheetWidth = 256;
constexpr std::int32_t kWideWidth = 512;
constexpr std::int32_t kHalfRows = 240;
constexpr std::int32_t kSetFirstRows = 256;
constexpr std::uint64_t kPackedPictureAt = 4;
constexpr std::uint32_t kPackedPixels = 320 * 240;
constexpr std::uint32_t kHalfBytes = 12 + 256 * 240;               // 61,452
// The colour words begin 8 bytes after the last pixel, so a block of kHalfBytes does not reach
// them.
constexpr std::uint32_t kHalfPaletteAt = 20 + 256 * 240;           // 61,460
constexpr std::uint32_t kLeftHalfExtent = kHalfPaletteAt + 512;    // 61,972

// Holds the state the layout steps share: the current entry, the size and palette of the picture
// in work, and the running picture number. run() sets the entry, and walk_etc_entry calls back
// into the private layout methods.
class EtcModel {
 public:
  explicit EtcModel(ModelWalk& w) : w_(w) {}

  void run() {
    const Schedule& schedule = *w_.model().schedule;
    for (int j = 0; j < schedule.entries; ++j) {
      const EtcLayout layout = etc_layout(j);
      // Skipped before loading, so such an entry takes no picture number.
      if (layout == EtcLayout::none) continue;
      j_ = j;
      entry_ = w_.load(j);
      // One clear per entry. Layouts that make several separate pictures clear again between them.
      w_.clear(etc_clear_bytes(j, layout));
      walk_etc_entry(*this, j, layout);
    }
  }

 private:
  template <class Walk>
  friend void ::pak2bmp::walk_etc_entry(Walk&, int, EtcLayout);

  void finish(bool made, Src palette) {
    w_.finish(number_, j_, width_, height_, made, palette);
    // Counts refused pictures too, so that later ones keep their numbers.
    ++number_;
  }

  // Decodes slot n into the sheet buffer; takes its palette when asked and
  // places its first `rows` rows at (x, y). False on a fault.
  bool sheet_step(int n, bool take, std::int32_t x, std::int32_t y, std::int32_t rows) {
    const auto position = static_cast<std::uint32_t>(4 * n);
    const auto offset = slot_offset(entry_, position);
    if (!offset) return false;
    w_.field(j_, position, 3);
    // Slot 0 shares its lowest byte with the directory length, so its reference is marked to keep
    // that byte.
    const ModelWalk::Decoded d = w_.decode(j_, RefKind::field, position, *offset, true, n == 0);
    if (d.ok && take) {
      // Fails without placing anything, but the decode above has already added its layer to the
      // staircase.
      if (d.length < kPaletteSize) return false;
      palette_ = Src{d.ref, d.length - static_cast<std::uint32_t>(kPaletteSize)};
    }
    if (!d.ok) return false;
    return w_.place({x, y, 0, 0, kSheetWidth, rows}, width_);
  }

  // Makes four pictures: slot 1 alone, slot 2 alone, then slots 3 and 4 and slots 5 and 6 side by
  // side. Slot 0 is not used.
  void sheet_set() {
    width_ = kSheetWidth;
    height_ = kSetFirstRows;
    palette_ = {kFixedRef, 0};
    finish(sheet_step(1, true, 0, 0, kSetFirstRows), palette_);

    height_ = kHalfRows;
    w_.clear(kClearBytes);
    palette_ = {kFixedRef, 0};
    finish(sheet_step(2, true, 0, 0, kHalfRows), palette_);

    width_ = kWideWidth;
    for (const int left : {3, 5}) {
      w_.clear(kClearBytes);
      palette_ = {kFixedRef, 0};
      bool ok = sheet_step(left, true, 0, 0, kHalfRows);
      // The pair's colours come from its left sheet.
      const Src palette = palette_;
      // The step stands before && so that it runs even when the left one failed. With the operands
      // swapped, its decode would be skipped and the staircase would fall behind.
      ok = sheet_step(left + 1, false, kSheetWidth, 0, kHalfRows) && ok;
      finish(ok, palette);
    }
  }

  void sheet_list() {
    if (entry_.empty()) return;
    w_.field(j_, 0, 1);
    const std::uint32_t dir_len = entry_[0];
    // Slot 0 is passed over; its first byte is the directory length. A length of 16 gives the
    // slots at 4, 8 and 12, so three pictures.
    for (std::uint32_t k = 4; k < dir_len; k += 4) {
      bool ok = false;
      std::uint32_t length = 0;
      Src palette{kFixedRef, 0};
      ModelWalk::Decoded d;
      if (const auto offset = slot_offset(entry_, k)) {
        w_.field(j_, k, 3);
        d = w_.decode(j_, RefKind::field, k, *offset, true);
        length = d.length;
        ok = d.ok && length >= kPaletteSize;
        if (ok) palette = Src{d.ref, length - static_cast<std::uint32_t>(kPaletteSize)};
      }
      width_ = kSheetWidth;
      height_ = 0;
      if (ok) {
        const std::int64_t h = etc_sheet_list_height(length);
        if (h <= 0) {
          ok = false;
        } else {
          height_ = static_cast<std::int32_t>(h);
          // The height is known only from the decoded length, so the clear follows the decode.
          // From 513 rows on, 256 x h exceeds 131,072 and sets the amount.
          w_.clear(std::max<std::uint64_t>(kClearBytes, std::uint64_t{kSheetWidth} * std::uint64_t(h)));
          ok = w_.place({0, 0, 0, 0, kSheetWidth, height_}, width_);
        }
      }
      finish(ok, palette);
    }
  }

  // Decoded into the canvas; the pixels are bytes 12 onward of the decoded
  // block. Where the block is shorter, the canvas shows what the clear left.
  void packed_picture() {
    // Goes to the canvas instead of the sheet buffer, so the staircase gains no layer.
    const ModelWalk::Decoded d = w_.decode(j_, RefKind::fixed, kPackedPictureAt, kPackedPictureAt, false);
    width_ = 320;
    height_ = 240;
    bool ok = d.ok && d.length >= kPaletteSize;
    Src palette{kFixedRef, 0};
    if (ok) {
      palette = Src{d.ref, d.length - static_cast<std::uint32_t>(kPaletteSize)};
      // A block of 50,000 bytes gives 49,988 pixels and leaves the last 26,812 to the clear. The
      // test against 12 keeps the subtraction from wrapping.
      const std::uint32_t from_block = d.length > 12 ? std::min(kPackedPixels, d.length - 12) : 0;
      w_.copy(0, from_block, Src{d.ref, 12});
    }
    finish(ok, palette);
  }

  // Copies the first 61,452 bytes of the half named at `position` into the
  // sheet buffer and places its 240 rows at column x.
  bool half_step(std::uint32_t position, std::int32_t x, bool left) {
    const auto offset = slot_offset(entry_, position);
    if (!offset) return false;
    w_.field(j_, position, 3);
    // A half that does not lie whole in the entry is refused before the sheet buffer is touched.
    if (!has_bytes(entry_, *offset, kHalfBytes)) return false;
    // An own copy of a left half has to carry its colour words along, so its extent takes them in
    // where the entry holds them.
    const std::uint32_t extent = left && has_bytes(entry_, *offset, kLeftHalfExtent) ? kLeftHalfExtent : kHalfBytes;
    const int ref = w_.raw_ref(j_, RefKind::field, position, *offset, extent, position == 0);
    w_.copy_to_sheet(ref, kHalfBytes);
    return w_.place({x, 0, 0, 0, kSheetWidth, kHalfRows}, width_);
  }

  void pair_list() {
    if (entry_.empty()) return;
    w_.field(j_, 0, 1);
    const std::uint32_t dir_len = entry_[0];
    width_ = kWideWidth;
    height_ = kHalfRows;
    // Each pair takes two slots of 4 bytes. A directory length of 16 gives the pairs at 0 and 4
    // and at 8 and 12.
    for (std::uint32_t k = 0; k < dir_len; k += 8) {
      w_.clear(kClearBytes);
      bool ok = half_step(k, 0, true);
      Src palette{kFixedRef, 0};
      // Looked up apart from half_step, which reports only whether the pixels could be placed. A
      // left half with all its pixels but without its 512 colour bytes still refuses the picture.
      if (const auto offset = slot_offset(entry_, k); offset && has_bytes(entry_, std::uint64_t{*offset} + kHalfPaletteAt, kPaletteSize)) {
        const int ref = w_.raw_ref(j_, RefKind::field, k, *offset, kLeftHalfExtent, k == 0);
        palette = Src{ref, kHalfPaletteAt};
      } else {
        ok = false;
      }
      ok = half_step(k + 4, kSheetWidth, false) && ok;
      finish(ok, palette);
    }
  }

  // Slots 0 to 3 make one picture of 512 x 480 when `whole` is set, otherwise two of 512 x 240,
  // from slots 0 and 1 and from slots 2 and 3.
  void quarter_set(bool whole) {
    width_ = kWideWidth;
    height_ = 2 * kHalfRows;
    palette_ = {kFixedRef, 0};
    bool top = sheet_step(0, true, 0, 0, kHalfRows);
    top = sheet_step(1, false, kSheetWidth, 0, kHalfRows) && top;
    std::int32_t row = kHalfRows;
    bool second = true;
    if (whole) {
      second = top;
    } else {
      height_ = kHalfRows;
      finish(top, palette_);
      // The lower pair now starts at row 0. No clear comes between, so it is placed over the first
      // picture's operations.
      row = 0;
    }
    // The second pair brings its own palette, so a whole picture ends up with slot 2's colours,
    // not slot 0's.
    palette_ = {kFixedRef, 0};
    second = sheet_step(2, true, 0, row, kHalfRows) && second;
    const Src palette = palette_;
    second = sheet_step(3, false, kSheetWidth, row, kHalfRows) && second;
    // A fault in the first picture refuses the second as well, but only after slots 2 and 3 have
    // been decoded.
    if (!whole && !top) second = false;
    finish(second, palette);
  }

  ModelWalk& w_;
  Bytes entry_;
  int j_ = 0;
  int number_ = 0;
  std::int32_t width_ = 0, height_ = 0;
  Src palette_{kFixedRef, 0};
};

}  // namespace

void walk_etc(ModelWalk& w) { EtcModel(w).run(); }

}  // namespace pak2bmp::pack

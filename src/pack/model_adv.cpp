// The ADV walk. A composite's pixels come from its one sheet through the
// records' rectangles, and from behind the sheet's end through the
// staircase; a two-half picture's from its two sheets. Entry 793, as a
// two-half entry, takes its colour words from where entry 792 took its own.

#include <array>

#include "convert/adv.hpp"
#include "pack/model_walk.hpp"

namespace pak2bmp::pack {

namespace {

// 131,072 bytes cover the 512 x 240 = 122,880 pixels of a two-half picture. A composite clears
// again once its records give its size.
constexpr std::uint64_t kClearBytes = 0x20000;
constexpr std::int32_t kHalfWidth = 256;
constexpr std::int32_t kHalfHeight = 240;
constexpr int kBorrowsPalette = 793;

}  // namespace

void walk_adv(ModelWalk& w) {
  const Schedule& schedule = *w.model().schedule;
  bool palette_from_previous = false;
  // Kept across entries, because entry 793 reads what entry 792 left here.
  Src last_palette{kFixedRef, 0};
  for (int i = 0; i < schedule.entries; ++i) {
    const Bytes entry = w.load(i);
    w.clear(kClearBytes);
    bool palette_taken = false;
    bool made = false;
    std::int32_t width = 0, height = 0;
    Src palette{kFixedRef, 0};

    const auto offset = le24(entry, kAdvSheetOffsetAt);
    const auto kind = u8_at(entry, kAdvKindAt);
    // The colour words are the last kPaletteSize bytes of the decoded sheet. A shorter block is
    // refused before the subtraction, which would wrap below zero, and leaves both palettes as
    // they were.
    const auto take_palette = [&](const ModelWalk::Decoded& d) {
      if (d.length < kPaletteSize) return false;
      last_palette = Src{d.ref, d.length - static_cast<std::uint32_t>(kPaletteSize)};
      palette = last_palette;
      palette_taken = true;
      return true;
    };
    if (offset && kind) {
      w.field(i, static_cast<std::uint32_t>(kAdvSheetOffsetAt), 3);
      w.field(i, static_cast<std::uint32_t>(kAdvKindAt), 1);
      if (*kind == kAdvCompositeKind) {
        const auto count = u8_at(entry, kAdvRecordCountAt);
        if (count) {
          w.field(i, static_cast<std::uint32_t>(kAdvRecordCountAt), 1);
          // Decoded before any record is read, so the staircase moves on even when a record turns
          // out to be missing.
          const ModelWalk::Decoded d = w.decode(i, RefKind::field, kAdvSheetOffsetAt, *offset, true);
          if (d.ok && take_palette(d)) {
            // The count is one byte, so 255 records are enough and j needs no check of its own.
            std::array<SpriteRecord, 255> records{};
            bool all = true;
            for (std::uint32_t j = 0; j < *count && all; ++j) {
              const auto r = adv_record(entry, j);
              if (!r) {
                all = false;
                break;
              }
              w.field(i, static_cast<std::uint32_t>(adv_record_at(j)), static_cast<std::uint32_t>(kAdvRecordBytes));
              records[j] = *r;
            }
            if (all) {
              const std::span<const SpriteRecord> used(records.data(), *count);
              const AdvSize size = adv_composite_size(used);
              width = size.width;
              height = size.height;
              // Has to come before the first placement, since a clear starts the list of canvas
              // operations afresh.
              w.clear(std::uint64_t(width) * std::uint64_t(height));
              made = true;
              for (const SpriteRecord& r : used) {
                if (!w.place({r.dst_x, r.dst_y, r.src_x, r.src_y, r.width, r.height}, width)) {
                  made = false;
                  break;
                }
              }
            }
          }
        }
      } else {
        width = 2 * kHalfWidth;
        height = kHalfHeight;
        // Left is decoded and placed before right is decoded: both go into the same sheet buffer,
        // and a placement keeps the staircase as it stands at that moment.
        const ModelWalk::Decoded left = w.decode(i, RefKind::fixed, kAdvLeftSheetAt, kAdvLeftSheetAt, true);
        bool ok = left.ok && w.place({0, 0, 0, 0, kHalfWidth, kHalfHeight}, width);
        if (ok) {
          // Entry 793 does not take the left sheet's own words. If 792 took none, it is refused
          // here and its right sheet is not decoded.
          if (i != kBorrowsPalette) {
            ok = take_palette(left);
          } else if (palette_from_previous) {
            palette = last_palette;
          } else {
            ok = false;
          }
        }
        if (ok) {
          const ModelWalk::Decoded right = w.decode(i, RefKind::field, kAdvSheetOffsetAt, *offset, true);
          ok = right.ok && w.place({kHalfWidth, 0, 0, 0, kHalfWidth, kHalfHeight}, width);
        }
        made = ok;
      }
    }
    // Runs for refused entries too, so a picture's number equals its entry's.
    w.finish(i, i, width, height, made, palette);
    // Set even if 792 failed after its palette was taken, for instance on its right sheet.
    if (i == kBorrowsPalette - 1) palette_from_previous = palette_taken;
  }
}

}  // namespace pak2bmp::pack

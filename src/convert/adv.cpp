// ADV.PAK: 812 entries, one picture each, numbered by entry index. There is
// no schedule: the kind byte alone says whether an entry is a composite
// (sprite records cut from one packed sheet) or a two-half picture (two
// packed sheets side by side). Entry 793 is the one exception: as a two-half
// entry it has no palette of its own and is written with the one entry 792
// left behind. Every sheet is decoded into sheet_buf, also for a picture
// that is not wanted: a later rectangle may reach past its own sheet's
// decoded bytes into what an earlier sheet left there.

#include "convert/adv.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "convert/schedule.hpp"
#include "convert/walk.hpp"

namespace pak2bmp {

namespace {

// The entry whose two-half picture borrows the palette of the entry before.
constexpr int kBorrowsPalette = 793;


struct Header {
  std::uint32_t sheet_offset = 0;  // the composite's sheet, or the right half's
  std::uint32_t kind = 0;
  std::uint32_t record_count = 0;  // composite entries only
};

// A fault of a field of kind `kind` past the loaded entry.
Fault past_entry(FaultKind kind, Bytes entry, std::uint64_t position = 0) {
  Fault f = fault(kind);
  f.position = position;
  f.limit = entry.size();
  return f;
}

Fault read_header(EntryWalk& entry, Header& h) {
  if (entry.bytes().empty()) return fault(FaultKind::header_empty);
  const auto offset = entry.u24(kAdvSheetOffsetAt);
  const auto kind = entry.u8(kAdvKindAt);
  if (!offset || !kind) return past_entry(FaultKind::header_past_entry, entry.bytes());
  h.sheet_offset = *offset;
  h.kind = *kind;
  if (h.kind == kAdvCompositeKind) {
    const auto count = entry.u8(kAdvRecordCountAt);
    if (!count) return past_entry(FaultKind::record_count_past_entry, entry.bytes());
    h.record_count = *count;
  }
  return kNoFault;
}

// The sheet at the sheet offset, reached through the offset field.
BlockRef sheet_at(const Header& h) {
  return {RefKind::field, static_cast<std::uint32_t>(kAdvSheetOffsetAt), h.sheet_offset};
}

// The sheet gives the palette; the records give the size and, drawn in
// order over an empty canvas, the picture.
Fault make_composite(EntryWalk& entry, const Header& h, bool& palette_taken) {
  Machine& m = entry.machine();
  std::uint32_t length = 0;
  Fault why = entry.decode(sheet_at(h), Buffer::sheet, Piece::composite_sheet, length);
  if (!why.ok()) return why;
  why = entry.take_palette(Buffer::sheet, length);
  if (!why.ok()) return why;
  palette_taken = true;

  std::array<SpriteRecord, 255> records{};
  for (std::uint32_t j = 0; j < h.record_count; ++j) {
    const auto r = adv_record(entry.bytes(), j);
    if (!r) return past_entry(FaultKind::record_past_entry, entry.bytes(), j);
    m.field(adv_record_at(j), kAdvRecordBytes);
    records[j] = *r;
  }
  const std::span<const SpriteRecord> used(records.data(), h.record_count);

  const AdvSize size = adv_composite_size(used);
  m.size(size.width, size.height);
  m.clear(std::uint64_t(size.width) * std::uint64_t(size.height));
  for (const SpriteRecord& r : used) {
    why = entry.place({r.dst_x, r.dst_y, r.src_x, r.src_y, r.width, r.height});
    if (!why.ok()) return why;
  }
  return kNoFault;
}

// The top-left 256 x 240 of the left sheet (at byte 8), then of the right
// sheet (at the sheet offset), side by side. The colours are the left
// sheet's, taken before the right sheet is decoded over it.
Fault make_two_half(EntryWalk& entry, const Header& h, Carry& carry, bool& palette_taken) {
  entry.machine().size(kWideWidth, kHalfRows);  // the row length the placements below use
  std::uint32_t length = 0;
  const BlockRef left{RefKind::fixed, static_cast<std::uint32_t>(kAdvLeftSheetAt), kAdvLeftSheetAt};
  Fault why = entry.decode(left, Buffer::sheet, Piece::left_half_sheet, length);
  if (!why.ok()) return why;
  why = entry.place({0, 0, 0, 0, kSheetWidth, kHalfRows});
  if (!why.ok()) return why;
  if (entry.index() != kBorrowsPalette) {
    why = entry.take_palette(Buffer::sheet, length);
    if (!why.ok()) return why;
    palette_taken = true;
  } else if (!carry.previous_palette_taken()) {
    Fault f = fault(FaultKind::palette_not_given);
    f.position = kBorrowsPalette - 1;
    return f;
  }
  why = entry.decode(sheet_at(h), Buffer::sheet, Piece::right_half_sheet, length);
  if (!why.ok()) return why;
  return entry.place({kSheetWidth, 0, 0, 0, kSheetWidth, kHalfRows});
}

}  // namespace

std::optional<SpriteRecord> adv_record(Bytes entry, std::uint64_t j) {
  const std::uint64_t at = adv_record_at(j);
  if (!has_bytes(entry, at, kAdvRecordBytes)) return std::nullopt;
  SpriteRecord r;
  r.dst_x = entry[at];
  r.dst_y = entry[at + 1];
  r.width = entry[at + 2];
  r.height = entry[at + 3];
  r.src_x = entry[at + 4];
  r.src_y = entry[at + 5];
  return r;
}

AdvSize adv_composite_size(std::span<const SpriteRecord> records) {
  std::int32_t w = 1;
  std::int32_t h = 1;
  for (const SpriteRecord& r : records) {
    w = std::max<std::int32_t>(w, std::int32_t{r.dst_x} + std::int32_t{r.width});
    h = std::max<std::int32_t>(h, std::int32_t{r.dst_y} + std::int32_t{r.height});
  }
  return {adv_round_side(w), adv_round_side(h)};
}

void convert_adv(Machine& m, int i, Carry& carry) {
  m.countdown(i);
  EntryWalk entry(m, i);
  // Entry 792 is made for 793 too, which is written with its palette.
  m.drawing(m.wanted(i) || (i == kBorrowsPalette - 1 && m.wanted(kBorrowsPalette)));
  // A composite clears its own area once more.
  m.clear(kClearedCanvas);

  Header h;
  bool palette_taken = false;
  std::string_view layout;
  std::string detail;
  Fault why = read_header(entry, h);
  if (why.ok()) {
    if (h.kind == kAdvCompositeKind) {
      layout = kAdvCompositeLayout;
      detail = std::to_string(h.record_count) + (h.record_count == 1 ? " rectangle" : " rectangles");
      why = make_composite(entry, h, palette_taken);
    } else {
      layout = kAdvTwoHalfLayout;
      why = make_two_half(entry, h, carry, palette_taken);
    }
  }
  entry.finish({m.schedule().tag, i, i, layout, detail}, why);
  carry.set_palette_taken(palette_taken);
}

}  // namespace pak2bmp

#pragma once
// The ETC schedule: which layout each of the 93 entries holds, and the rule
// that gives a sheet-list picture its height.

#include <cstdint>
#include <string_view>

namespace pak2bmp {

enum class EtcLayout {
  none,            // passed over, never read
  sheet_set,       // entry 2: six packed sheets at slots 1-6, four pictures
  sheet_list,      // 47, 55-58: one 256-wide picture per slot from slot 1 on
  packed_picture,  // 48-54: one packed 320x240 image block at byte 4
  pair_list,       // 59-73: unpacked left and right halves, one 512x240 picture per pair
  quarter_set,     // 85-92: four packed sheets at slots 0-3
};

EtcLayout etc_layout(int j);

// The name a picture of this layout carries ("sheet set", "sheet list", ...).
std::string_view etc_layout_name(EtcLayout layout);

// Quarter sets 86, 87, 88 and 91 make one 512x480 picture; the others two
// 512x240 pictures, the second composed over the first.
bool etc_quarter_set_is_whole(int j);

// How much of the canvas entry j clears before its pictures are drawn: 128
// KiB, or both 512x240 halves of a whole quarter set.
std::uint64_t etc_clear_bytes(int j, EtcLayout layout);

// Takes the step of `walk` for the layout of entry j: sheet_set(),
// sheet_list(), packed_picture(), pair_list() or quarter_set(whole). The
// converter and the repacker's model of it walk the entries alike.
template <class Walk>
void walk_etc_entry(Walk& walk, int j, EtcLayout layout) {
  switch (layout) {
    case EtcLayout::sheet_set: walk.sheet_set(); break;
    case EtcLayout::sheet_list: walk.sheet_list(); break;
    case EtcLayout::packed_picture: walk.packed_picture(); break;
    case EtcLayout::pair_list: walk.pair_list(); break;
    case EtcLayout::quarter_set: walk.quarter_set(etc_quarter_set_is_whole(j)); break;
    case EtcLayout::none: break;
  }
}

// A sheet list stores no height: it is (decoded length - 530) / 256,
// truncated toward zero. For a sheet of h rows (532 + 256h bytes) that is h;
// lengths below 786 give 0 or less.
std::int64_t etc_sheet_list_height(std::uint32_t decoded_length);

}  // namespace pak2bmp

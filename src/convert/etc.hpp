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

// A sheet list stores no height: it is (decoded length - 530) / 256,
// truncated toward zero. For a sheet of h rows (532 + 256h bytes) that is h;
// lengths below 786 give 0 or less.
std::int64_t etc_sheet_list_height(std::uint32_t decoded_length);

}  // namespace pak2bmp

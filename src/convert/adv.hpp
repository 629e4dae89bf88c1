#pragma once
// The ADV layouts. Every entry gives one picture. Its kind byte (entry byte
// 8) decides how: 2 marks a composite entry, one packed sheet and a list of
// sprite records that copy rectangles of it onto an empty canvas; any other
// value marks a two-half entry, two packed sheets placed side by side. In a
// two-half entry the left sheet starts at byte 8 itself, so the kind byte is
// the lowest byte of that sheet's decoded length (20 for a 256 x 240 sheet).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/fields.hpp"

namespace pak2bmp {

inline constexpr std::uint64_t kAdvSheetOffsetAt = 4;  // 24-bit block offset
inline constexpr std::uint64_t kAdvKindAt = 8;
inline constexpr std::uint64_t kAdvRecordCountAt = 10;
inline constexpr std::uint64_t kAdvFirstRecordAt = 14;
inline constexpr std::uint64_t kAdvRecordStep = 16;   // of which the first 6 bytes are read
inline constexpr std::uint64_t kAdvRecordBytes = 6;
inline constexpr std::uint32_t kAdvCompositeKind = 2;
inline constexpr std::uint64_t kAdvLeftSheetAt = 8;

// The layouts' names, as a picture's PictureInfo gives them (and the
// repack tells by them which pictures it may rebuild as composites).
inline constexpr std::string_view kAdvCompositeLayout = "composite";
inline constexpr std::string_view kAdvTwoHalfLayout = "two-half";

// One rectangle of a composite entry, in the order its bytes lie.
struct SpriteRecord {
  std::uint8_t dst_x = 0, dst_y = 0, width = 0, height = 0, src_x = 0, src_y = 0;
};

struct AdvSize {
  std::int32_t width = 0, height = 0;
};

// Entry byte at which sprite record j starts.
constexpr std::uint64_t adv_record_at(std::uint64_t j) { return kAdvFirstRecordAt + kAdvRecordStep * j; }

// Sprite record j of a composite entry, when its six bytes were loaded.
std::optional<SpriteRecord> adv_record(Bytes entry, std::uint64_t j);

// A side of a composite picture: the largest reach (at least 1) rounded up
// to a multiple of 8. The mask keeps the result within 8 to 512 for the
// reaches of 1 to 510 that byte-sized records give.
constexpr std::int32_t adv_round_side(std::int32_t reach) { return (reach + 7) & 0x3F8; }

// The size of a composite picture: just large enough, in steps of 8, for
// every record's destination x + width and destination y + height, records
// of width or height 0 included.
AdvSize adv_composite_size(std::span<const SpriteRecord> records);

}  // namespace pak2bmp

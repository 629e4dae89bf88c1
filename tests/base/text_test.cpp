#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/fields.hpp"

namespace pak2bmp {
namespace {

TEST(Text, HexAndCaseFold) {
  EXPECT_EQ(hex(0), "0x0");
  EXPECT_EQ(hex(0x4), "0x4");
  EXPECT_EQ(hex(0x12345), "0x12345");
  EXPECT_EQ(hex(0xFFFFFF), "0xFFFFFF");
  EXPECT_EQ(hex(0xFFFFFFFFFFFFFFFFull), "0xFFFFFFFFFFFFFFFF");
  // Only a-z and A-Z change: other bytes (a UTF-8 name, say) stay as they are.
  EXPECT_EQ(ascii_upper("op.pak_\xC3\xA9z"), "OP.PAK_\xC3\xA9Z");
  EXPECT_EQ(ascii_lower("ADV.PAK@[`{"), "adv.pak@[`{");
  EXPECT_TRUE(equal_ignoring_case("index.PAK", "INDEX.pak"));
  EXPECT_FALSE(equal_ignoring_case("INDEX.PAK", "INDEX.PA"));
  EXPECT_FALSE(equal_ignoring_case("[", "{"));  // 0x5B and 0x7B are not letters
}

TEST(Fields, ReadOnlyInsideTheSpan) {
  const std::uint8_t bytes[] = {0x45, 0x23, 0x01, 0x7F, 0xAA};
  const Bytes s(bytes);
  EXPECT_EQ(le24(s, 0), 0x012345u);  // the slot of the format's example: byte 3 is not part of it
  EXPECT_EQ(le32(s, 0), 0x7F012345u);
  EXPECT_EQ(le16(s, 3), 0xAA7Fu);
  EXPECT_EQ(u8_at(s, 4), 0xAAu);
  EXPECT_FALSE(u8_at(s, 5));
  EXPECT_FALSE(le24(s, 3));
  EXPECT_FALSE(le32(s, 2));
  // Positions and lengths that would wrap around are outside too.
  EXPECT_FALSE(has_bytes(s, ~std::uint64_t{0}, 2));
  EXPECT_FALSE(has_bytes(s, 2, ~std::uint64_t{0}));
  EXPECT_TRUE(has_bytes(s, 5, 0));
}

TEST(Fields, WriteOnlyInsideTheSpan) {
  std::uint8_t bytes[5] = {};
  const MutableBytes s(bytes);
  EXPECT_TRUE(set_le24(s, 0, 0xAB012345u));  // only the low three bytes
  EXPECT_TRUE(set_le16(s, 3, 0xBEEFu));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 5), (std::vector<std::uint8_t>{0x45, 0x23, 0x01, 0xEF, 0xBE}));
  EXPECT_FALSE(set_le32(s, 2, 0xFFFFFFFFu));  // would pass the end: nothing written
  EXPECT_FALSE(set_le16(s, ~std::uint64_t{0}, 1));
  EXPECT_EQ(bytes[2], 0x01);
  EXPECT_TRUE(set_le32(s, 1, 0x04030201u));
  EXPECT_EQ(le32(Bytes(s), 1), 0x04030201u);
}

}  // namespace
}  // namespace pak2bmp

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

// Names and reasons on the gallery page, and the file names in its links.
TEST(Text, HtmlAndUrlEscaping) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // text, as HTML, as a URL segment
      {"ADV01F.BMP", "ADV01F.BMP", "ADV01F.BMP"},
      {"", "", ""},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;", "a%3Cb%3E%26%22c%27"},
      {"&amp;", "&amp;amp;", "%26amp%3B"},  // already escaped text is escaped again
      {"my pics/#1?x=%", "my pics/#1?x=%", "my%20pics%2F%231%3Fx%3D%25"},
      {"-._~", "-._~", "-._~"},
      {"\xC3\xA9\x01\x7F\xFF", "\xC3\xA9\x01\x7F\xFF", "%C3%A9%01%7F%FF"},  // other bytes pass HTML as they are
  };
  for (const auto& [text, html, url] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(html_escaped(text), html);
    EXPECT_EQ(url_escaped(text), url);
  }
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

}  // namespace
}  // namespace pak2bmp

#include "output/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace pak2bmp {
namespace {

// Names and reasons on the gallery page, and the file names in its links.
TEST(Escape, HtmlAndUrl) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // text, as HTML, as a URL segment
      {"ADV01F.BMP", "ADV01F.BMP", "ADV01F.BMP"},
      {"", "", ""},
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;", "a%3Cb%3E%26%22c%27"},
      {"&amp;", "&amp;amp;", "%26amp%3B"},  // already escaped text is escaped again
      {"my pics/#1?x=%", "my pics/#1?x=%", "my%20pics%2F%231%3Fx%3D%25"},
      {"-._~", "-._~", "-._~"},
      // Valid UTF-8 passes HTML as it is; a byte outside it, and a
      // control character, shows as \xHH.
      {"\xC3\xA9\xE3\x83\xA1\xF0\x9F\x98\x80", "\xC3\xA9\xE3\x83\xA1\xF0\x9F\x98\x80",
       "%C3%A9%E3%83%A1%F0%9F%98%80"},
      {"\xC3\xA9\x01\x7F\xFF", "\xC3\xA9\\x01\\x7F\\xFF", "%C3%A9%01%7F%FF"},
      {"caf\xE9.PAK", "caf\\xE9.PAK", "caf%E9.PAK"},          // Latin-1
      {"\x83\x81\x83\x82", "\\x83\\x81\\x83\\x82", "%83%81%83%82"},  // Shift-JIS
      {"a\tb\n", "a\\x09b\\x0A", "a%09b%0A"},
  };
  for (const auto& [text, html, url] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(html_escaped(text), html);
    EXPECT_EQ(url_escaped(text), url);
  }
}

// What is a valid UTF-8 sequence, from the format's own ranges.
TEST(Escape, Utf8Sequences) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"A", 1},
      {"\x7F", 1},
      {"\xC2\x80", 2},              // U+0080
      {"\xDF\xBF", 2},              // U+07FF
      {"\xE0\xA0\x80", 3},          // U+0800
      {"\xED\x9F\xBF", 3},          // U+D7FF
      {"\xEF\xBF\xBF", 3},          // U+FFFF
      {"\xF0\x90\x80\x80", 4},      // U+10000
      {"\xF4\x8F\xBF\xBF", 4},      // U+10FFFF
      {"\x80", 0},                  // a continuation byte alone
      {"\xC0\xAF", 0},              // overlong
      {"\xC1\xBF", 0},              // overlong
      {"\xE0\x9F\xBF", 0},          // overlong
      {"\xED\xA0\x80", 0},          // a surrogate
      {"\xF0\x8F\xBF\xBF", 0},      // overlong
      {"\xF4\x90\x80\x80", 0},      // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xE3\x83", 0},              // cut short
      {"\xE3\x41\x41", 0},          // not continued
      {"\xC3\xA9rest", 2},
  };
  for (const auto& [text, length] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(utf8_sequence(text), length);
  }
}

}  // namespace
}  // namespace pak2bmp

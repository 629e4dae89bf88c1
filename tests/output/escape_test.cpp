#include "output/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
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
      {"\xC3\xA9\x01\x7F\xFF", "\xC3\xA9\x01\x7F\xFF", "%C3%A9%01%7F%FF"},  // other bytes pass HTML as they are
  };
  for (const auto& [text, html, url] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(html_escaped(text), html);
    EXPECT_EQ(url_escaped(text), url);
  }
}

}  // namespace
}  // namespace pak2bmp

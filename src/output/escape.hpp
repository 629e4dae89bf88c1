#pragma once
// Text on the gallery page: names and reasons as HTML, file names as the
// relative links of their thumbnails.

#include <string>
#include <string_view>

namespace pak2bmp {

// `s` as HTML text or attribute value: & < > " and ' as character
// references, every other byte as it is.
std::string html_escaped(std::string_view s);

// `s` as one segment of a relative URL: every byte but the unreserved
// A-Z a-z 0-9 - . _ ~ as %XX, so that a name is never read as a scheme, a
// path step, a query or a fragment.
std::string url_escaped(std::string_view s);

}  // namespace pak2bmp

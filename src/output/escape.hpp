#pragma once
// Text on the gallery page: names and reasons as HTML, file names as the
// relative links of their thumbnails.

#include <cstddef>
#include <string>
#include <string_view>

namespace pak2bmp {

// `s` as HTML text or attribute value: & < > " and ' as character
// references; a byte that is not part of valid UTF-8 (a name in another
// code page), and a control character, as the four characters \xHH (its
// value in upper-case hexadecimal), so that the page stays valid UTF-8 and
// shows every byte; every other character as it is.
std::string html_escaped(std::string_view s);

// The length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0
// when `s` is empty or does not start with one (a stray continuation byte,
// an overlong form, a surrogate, a value beyond U+10FFFF, a sequence cut
// short).
std::size_t utf8_sequence(std::string_view s);

// `s` as one segment of a relative URL: every byte but the unreserved
// A-Z a-z 0-9 - . _ ~ as %XX, so that a name is never read as a scheme, a
// path step, a query or a fragment.
std::string url_escaped(std::string_view s);

}  // namespace pak2bmp

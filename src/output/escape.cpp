/*
 * Makes text fit for HTML and for links. html_escaped asks utf8_sequence at each position how far
 * it may step, while url_escaped works on single bytes and needs no decoding.
 */
#include "output/escape.hpp"

namespace pak2bmp {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_sequence(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  // The second byte's range, which rules out overlong forms (after E0 and
  // F0), surrogates (after ED) and values beyond U+10FFFF (after F4).
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short ends here, before s[1] is read.
  if (s.size() < n) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  // Only the second byte can have a narrowed range: E0 80 80 fails because 80 is below A0.
  if (b1 < low || b1 > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (!continuation(static_cast<unsigned char>(s[i]))) return 0;
  }
  return n;
}

std::string html_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    const std::size_t n = utf8_sequence(s.substr(i));
    // Only one byte is consumed, so a bad lead byte does not swallow what follows it: E9 41 gives
    // \xE9 and then A. Control characters are valid UTF-8 and need their own tests.
    if (n == 0 || b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // A sequence of several bytes lands here, as its lead byte is none of the ASCII cases, and
      // is copied whole.
      default: out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

std::string url_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      // The high half comes first: a space (0x20) gives %20.
      out += '%';
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}

}  // namespace pak2bmp

#pragma once
// Small text helpers shared by every layer: hexadecimal numbers and the
// ASCII case fold the archives' names follow (only a-z and A-Z change, so a
// name in any code page or in UTF-8 keeps its other bytes).

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace pak2bmp {

// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);

// "0x" and the upper-case hexadecimal digits of v, without leading zeros.
std::string hex(std::uint64_t v);

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// Whether a and b are the same name without regard to the case of a-z.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace pak2bmp

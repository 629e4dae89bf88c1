#pragma once
// The characters that end a folder in a path: '/' on POSIX; on Windows '\',
// the drive colon, and '/' as well, which Windows accepts in paths.

#include <string_view>

namespace pak2bmp {

struct Separators {
  std::string_view chars;
  constexpr bool is(char c) const { return chars.find(c) != std::string_view::npos; }
  // The separator a folder name is given when one must be added.
  constexpr char preferred() const { return chars.front(); }
};

inline constexpr Separators kWindowsSeparators{"\\:/"};
inline constexpr Separators kPosixSeparators{"/"};

}  // namespace pak2bmp

#pragma once
// Shell-style wildcard patterns, matched as a shell matches file names, with
// letters compared without regard to case:
//   *        any run of characters, also none
//   ?        any one character
//   [...]    one character of a set: single characters and ranges such as
//            [0-9A-F]; [!...] or [^...] any character not in the set; a ']'
//            right after the opening (or after '!' or '^') belongs to the set
//   \c       the character c itself
// A '[' that is never closed is a plain character, and so is a '\' at the
// end. Only a-z and A-Z fold, so other bytes (UTF-8 names) match themselves.
// The program's own matcher rather than the C library's fnmatch: Windows
// has none, and glibc's case folding is an extension, so this one gives the
// same answers on every platform.

#include <string_view>

namespace pak2bmp {

bool shell_match(std::string_view pattern, std::string_view text);

}  // namespace pak2bmp

#include "base/pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pak2bmp {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

TEST(ShellMatch, Table) {
  const std::vector<Case> cases = {
      // Plain characters, in any case of a-z.
      {"ETC00A.BMP", "ETC00A.BMP", true},
      {"etc00a.bmp", "ETC00A.BMP", true},
      {"ETC00A", "ETC00A.BMP", false},
      {"", "", true},
      {"", "A", false},
      {"A", "", false},
      // '*': any run, also none; several stars; a star that must grow past
      // a false start.
      {"ADV01*", "ADV01F.BMP", true},
      {"adv01*", "ADV010.BMP", true},
      {"*", "", true},
      {"*.PNG", "OP000.PNG", true},
      {"*.PNG", "OP000.BMP", false},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxx", false},
      {"*AB", "AAAB", true},
      {"*A*A*A", "AAB", false},
      {"**0", "OP000", true},
      // '?': exactly one character.
      {"OP0??.BMP", "OP05C.BMP", true},
      {"OP0??.BMP", "OP5C.BMP", false},
      {"?", "", false},
      // Sets and ranges, folded; negation with '!' or '^'.
      {"ADV0[0-1]?.BMP", "ADV01F.BMP", true},
      {"ADV0[0-1]?.BMP", "ADV02F.BMP", false},
      {"OP0[a-c]0*", "OP0B0.BMP", true},
      {"OP0[A-C]0*", "op0b0.bmp", true},
      {"[!0-9]*", "OP000.BMP", true},
      {"[!A-Z]*", "OP000.BMP", false},
      {"[^o]*", "OP000.BMP", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "-", true},  // a '-' before ']' is itself
      {"[\\]]", "]", true},
      // A '[' never closed is a plain character; '\' makes the next one plain.
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\", "a\\", true},
      // Bytes other than a-z and A-Z match only themselves.
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false},
      {"[", "[", true},
      {"{", "[", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(shell_match(c.pattern, c.text), c.match);
  }
}

// Long runs of stars against long names stay linear enough to finish at once.
TEST(ShellMatch, ManyStars) {
  const std::string text(2000, 'A');
  std::string pattern;
  for (int i = 0; i < 50; ++i) pattern += "*A";
  EXPECT_TRUE(shell_match(pattern, text));
  EXPECT_FALSE(shell_match(pattern + "B", text));
}

}  // namespace
}  // namespace pak2bmp

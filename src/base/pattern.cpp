#include "base/pattern.hpp"

#include <optional>

#include "base/text.hpp"

namespace pak2bmp {

namespace {

constexpr unsigned char folded(char c) { return static_cast<unsigned char>(ascii_lower(c)); }

// Whether the set that opens at pattern[p] == '[' holds `c`; moves p past
// the set. Nothing when the set is never closed.
std::optional<bool> set_holds(std::string_view pattern, std::size_t& p, char c) {
  std::size_t q = p + 1;
  bool negated = false;
  if (q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^')) {
    negated = true;
    ++q;
  }
  // One character of the set, '\' taking the next one as it is.
  const auto take = [&](char& out) {
    if (pattern[q] == '\\' && q + 1 < pattern.size()) ++q;
    out = pattern[q++];
  };
  const unsigned char want = folded(c);
  bool held = false;
  for (bool first = true;; first = false) {
    if (q >= pattern.size()) return std::nullopt;
    if (pattern[q] == ']' && !first) break;
    char lo = 0;
    take(lo);
    char hi = lo;
    if (q + 1 < pattern.size() && pattern[q] == '-' && pattern[q + 1] != ']') {
      ++q;
      take(hi);
    }
    if (folded(lo) <= want && want <= folded(hi)) held = true;
  }
  p = q + 1;
  return held != negated;
}

// Whether the one element of the pattern at p (anything but '*') matches
// `c`; moves p past it.
bool element_matches(std::string_view pattern, std::size_t& p, char c) {
  const char e = pattern[p];
  if (e == '?') {
    ++p;
    return true;
  }
  if (e == '[') {
    std::size_t q = p;
    if (const auto held = set_holds(pattern, q, c)) {
      p = q;
      return *held;
    }
  }
  if (e == '\\' && p + 1 < pattern.size()) ++p;
  return folded(pattern[p++]) == folded(c);
}

}  // namespace

bool shell_match(std::string_view pattern, std::string_view text) {
  // Elements match one character each; on a mismatch the last '*' takes one
  // more character and matching resumes after it. Each '*' only ever has to
  // grow, so this needs no deeper backtracking.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t after_star = kNone;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      after_star = p;
      star_text = t;
      continue;
    }
    std::size_t next = p;
    if (p < pattern.size() && element_matches(pattern, next, text[t])) {
      p = next;
      ++t;
      continue;
    }
    if (after_star == kNone) return false;
    p = after_star;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace pak2bmp

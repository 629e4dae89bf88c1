/*
 * Tests each file name against the patterns and keeps two flags per pattern across calls, so that
 * unmatched() can tell afterwards which patterns chose nothing.
 */
#include "output/choice.hpp"

#include "base/pattern.hpp"

namespace pak2bmp {

PictureChoice::PictureChoice(std::vector<std::string> patterns, std::string other_extension)
    : patterns_(std::move(patterns)),
      other_extension_(std::move(other_extension)),
      matched_(patterns_.size(), false),
      matched_other_(patterns_.size(), false) {}

bool PictureChoice::chosen(std::string_view file_name) {
  // Without a dot rfind gives npos, and the stem is then the whole name.
  const std::string_view stem = file_name.substr(0, file_name.rfind('.'));
  bool any = false;
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    if (shell_match(patterns_[i], file_name) || shell_match(patterns_[i], stem)) {
      // The loop does not stop at the first hit: each pattern that fits this name has to get its
      // own flag.
      matched_[i] = true;
      any = true;
    } else if (!matched_[i] && !matched_other_[i] && !other_extension_.empty() &&
               shell_match(patterns_[i], std::string(stem) + other_extension_)) {
      matched_other_[i] = true;
    }
  }
  return any;
}

std::vector<PictureChoice::Unmatched> PictureChoice::unmatched() const {
  std::vector<Unmatched> out;
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    if (!matched_[i]) out.push_back({patterns_[i], matched_other_[i]});
  }
  return out;
}

}  // namespace pak2bmp

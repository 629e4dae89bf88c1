#include "output/choice.hpp"

#include "base/pattern.hpp"

namespace pak2bmp {

PictureChoice::PictureChoice(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), matched_(patterns_.size(), false) {}

bool PictureChoice::chosen(std::string_view file_name) {
  const std::string_view stem = file_name.substr(0, file_name.rfind('.'));
  bool any = false;
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    if (shell_match(patterns_[i], file_name) || shell_match(patterns_[i], stem)) {
      matched_[i] = true;
      any = true;
    }
  }
  return any;
}

std::vector<std::string> PictureChoice::unmatched() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    if (!matched_[i]) out.push_back(patterns_[i]);
  }
  return out;
}

}  // namespace pak2bmp

#pragma once
// The pictures a run was asked for with --only: those whose output file
// name, or that name without its extension, matches one of the shell
// patterns in any case ("ADV01*" chooses ADV01F.BMP, "etc00a" ETC00A.BMP).
// One choice serves every archive of a run and remembers which patterns
// matched a picture, so that a pattern that chose nothing can be named.

#include <string>
#include <string_view>
#include <vector>

namespace pak2bmp {

class PictureChoice {
 public:
  explicit PictureChoice(std::vector<std::string> patterns);

  // Whether the picture of this file name is chosen.
  bool chosen(std::string_view file_name);

  // The patterns that have not matched any picture so far, in the order given.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> patterns_;
  std::vector<bool> matched_;
};

}  // namespace pak2bmp

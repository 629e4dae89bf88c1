#pragma once
// The pictures a run was asked for with --only: those whose output file
// name, or that name without its extension, matches one of the shell
// patterns in any case ("ADV01*" chooses ADV01F.BMP, "etc00a" ETC00A.BMP).
// One choice serves every archive of a run and remembers which patterns
// matched a picture, so that a pattern that chose nothing can be named, and
// which of those would have matched had the pictures the other format's
// extension ("OP000.BMP" in a run that writes OP000.PNG).

#include <string>
#include <string_view>
#include <vector>

namespace pak2bmp {

class PictureChoice {
 public:
  // `other_extension` (with its dot) is the extension of the format the run
  // does not write; empty: none is tried.
  explicit PictureChoice(std::vector<std::string> patterns, std::string other_extension = {});

  // Whether the picture of this file name is chosen.
  bool chosen(std::string_view file_name);

  struct Unmatched {
    std::string pattern;
    bool matches_other_extension = false;  // a picture's name with the other extension matched
  };

  // The patterns that have not matched any picture so far, in the order given.
  std::vector<Unmatched> unmatched() const;

 private:
  std::vector<std::string> patterns_;
  std::string other_extension_;
  std::vector<bool> matched_;
  std::vector<bool> matched_other_;
};

}  // namespace pak2bmp

#pragma once
// The command line: options first or mixed with the archive path; the first
// argument that is not an option is the archive, further ones are ignored,
// and "--" ends the options.

#include <optional>
#include <string>
#include <vector>

#include "output/picture_format.hpp"

namespace pak2bmp {

struct Options {
  std::optional<std::string> archive;
  std::optional<std::string> output_dir;  // -o / --output
  PictureFormat format;                   // --format bmp|png, --transparent
  bool list = false;                      // --list: name the pictures, write nothing
  bool help = false;
  bool version = false;
  std::string error;  // set when the command line cannot be used
};

// `args` is the whole argument vector, the program path first.
Options parse_options(const std::vector<std::string>& args);

// The text printed by --help.
std::string help_text();

}  // namespace pak2bmp

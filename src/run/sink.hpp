#pragma once
// Where a converter's results go: the countdown, each finished picture, each
// refused picture and each warning about a damaged entry. The run's sink
// writes files and prints; tests and the listing mode use sinks of their own.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "run/workspace.hpp"

namespace pak2bmp {

// A finished picture, described; its pixels and palette are in the
// workspace (canvas, palette, img_width, img_height).
struct PictureInfo {
  std::string_view tag;     // archive tag: "OP", "ETC" or "ADV"
  int number = 0;           // output number
  int entry = 0;            // entry the picture came from
  std::string_view layout;  // what the entry held, e.g. "image block"
};

// A picture that could not be made whole. It is not written, but it uses up
// its output number.
struct Refusal {
  std::string_view tag;
  int number = 0;
  int entry = 0;
  std::string reason;
};

// A condition that ends the run at once with status 1, after `what()` has
// been printed on standard output.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Prints the countdown value `remaining`, right-aligned in `digits`
  // characters, and a carriage return.
  virtual void countdown(int remaining, int digits) = 0;
  // Takes the picture in the workspace. May throw FatalError.
  virtual void save(const Workspace& ws, const PictureInfo& info) = 0;
  virtual void refuse(const Refusal& refusal) = 0;
  // A warning about an entry as a whole (entry < 0: about the archive).
  virtual void warn(int entry, const std::string& text) = 0;
};

// Output file name of a picture: the tag, three hexadecimal digits of the
// output number (upper case, most significant first) and the extension.
std::string output_name(std::string_view tag, int number, std::string_view extension = ".BMP");

}  // namespace pak2bmp

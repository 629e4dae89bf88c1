#pragma once
// Where a converter's results go: the countdown, each finished picture, each
// refused picture and each warning about a damaged entry. The output layer
// implements it (files, a listing); tests and the repacker have their own.

#include <stdexcept>
#include <string_view>

#include "convert/fault.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

// What a picture is, besides its pixels.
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
  Fault fault;
  std::string_view layout;  // what the entry held, as for a saved picture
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
  // The countdown value `remaining`, right-aligned in `digits` characters.
  virtual void countdown(int remaining, int digits) = 0;
  // A finished picture. Its views point into the workspace and are valid
  // only during the call. May throw FatalError.
  virtual void save(const Picture& picture, const PictureInfo& info) = 0;
  virtual void refuse(const Refusal& refusal) = 0;
  // A warning about entry `entry` as a whole.
  virtual void warn(int entry, const Fault& fault) = 0;
};

}  // namespace pak2bmp

#pragma once
// Where a converter's results go: the countdown, each finished picture, each
// refused picture and each warning about a damaged entry. The output layer
// implements it (files, a listing); tests and the repacker have their own.

#include <stdexcept>
#include <string>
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
  std::string_view detail{};  // more about it where the layout varies, e.g. "7 rectangles"
};

// A picture that could not be made whole. It is not written, but it uses up
// its output number.
struct Refusal {
  std::string_view tag;
  int number = 0;
  int entry = 0;
  Fault fault;
  std::string_view layout;  // what the entry held, as for a saved picture
  std::string_view detail{};
};

// A condition that ends the run at once with status 1, after `what()` has
// been printed on standard output and `reason()`, when there is one, on
// standard error: what the system said, after the path it concerns, e.g.
// "out/OP000.BMP: Permission denied" (the run adds "pak2bmp: " and the
// newline).
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message, const std::string& reason = {})
      : std::runtime_error(message), reason_(reason) {}
  std::string reason() const { return reason_.what(); }

 private:
  std::runtime_error reason_;  // copied without throwing, as an exception must be
};

// Standard output could not be written (a full disk, a closed pipe): the run
// ends at once with status 1 and says so on standard error alone. `error()`
// is the system's error number.
class StandardOutputError : public std::runtime_error {
 public:
  explicit StandardOutputError(int error) : std::runtime_error("standard output"), error_(error) {}
  int error() const noexcept { return error_; }

 private:
  int error_;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // The countdown value `remaining`, right-aligned in `digits` characters.
  // May throw StandardOutputError.
  virtual void countdown(int remaining, int digits) = 0;
  // A finished picture. Its views point into the workspace and are valid
  // only during the call. May throw FatalError, StandardOutputError and
  // std::bad_alloc.
  virtual void save(const Picture& picture, const PictureInfo& info) = 0;
  virtual void refuse(const Refusal& refusal) = 0;
  // A warning about entry `entry` as a whole.
  virtual void warn(int entry, const Fault& fault) = 0;

  // Whether picture `number` of the archive `tag` is wanted: every picture
  // is, unless the run chose some by name. A converter still walks every
  // picture, for what one leaves in the workspace can shape a later one, but
  // makes only the wanted ones and those a wanted one builds on; the others
  // it hands to pass_over().
  virtual bool wanted(std::string_view /*tag*/, int /*number*/) { return true; }
  // A picture that is not wanted: neither made nor refused.
  virtual void pass_over(const PictureInfo& /*info*/) {}
};

}  // namespace pak2bmp

#pragma once
// Shared pieces of the fuzz targets: a hard failure that the fuzzer counts
// as a finding, a cursor over the fuzzer's bytes, and a sink that checks
// every picture and refusal a converter hands it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.hpp"
#include "convert/workspace.hpp"
#include "convert/sink.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace pak2bmp::fuzz {

// Prints `what` and aborts: a broken invariant is a finding like a crash.
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Takes fields off the front of the input; missing bytes read as 0.
class Cursor {
 public:
  explicit Cursor(Bytes data) : data_(data) {}
  std::uint32_t u8();
  std::uint32_t le16();
  std::uint32_t le24();
  std::uint32_t le32();
  Bytes take(std::size_t n);  // at most what is left
  Bytes rest() { return take(data_.size() - pos_); }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

// A sink that keeps nothing but checks what it gets:
// - every saved picture fits the canvas and writes as a BMP of exactly the
//   size its header announces;
// - output numbers follow each other without gaps or repeats, saved and
//   refused pictures alike (the ADV number is also the entry);
// - every refusal and warning has a fault; the countdown runs from N - 1 to 0.
// A walk of some entries only (first to last, in order) is checked the same
// way, its output numbers starting where the entries before it left them.
class CheckingSink final : public Sink {
 public:
  CheckingSink(std::string_view tag, int entries, int digits)
      : tag_(tag), entries_(entries), digits_(digits), last_(entries - 1) {}

  // Whether trace() is kept, and whether each saved picture is written as a
  // BMP and each refusal worded (all are, unless turned off).
  void keep_trace(bool on) { keep_trace_ = on; }
  void thorough(bool on) { thorough_ = on; }

  // The walk covers entries first..last, and its first picture is `number`.
  void window(int first, int last, int number) {
    first_ = first;
    last_ = last;
    next_number_ = number;
  }

  void countdown(int remaining, int digits) override;
  void save(const Picture& picture, const PictureInfo& info) override;
  void refuse(const Refusal& refusal) override;
  void warn(int entry, const Fault& fault) override;

  // Checks that the converter finished its walk.
  void finish() const;

  int saved() const { return saved_; }
  int refused() const { return refused_; }
  // One value per picture, in order: a hash of its size, pixels and
  // palette when saved, the kind of its fault when refused.
  const std::vector<std::uint64_t>& trace() const { return trace_; }

 private:
  void number(std::string_view tag, int number, int entry);

  std::string_view tag_;
  int entries_;
  int digits_;
  int first_ = 0;  // the entries walked
  int last_;
  bool started_ = false;
  bool keep_trace_ = true;
  bool thorough_ = true;
  int next_countdown_ = 0;
  int next_number_ = 0;
  int saved_ = 0;
  int refused_ = 0;
  std::vector<std::uint64_t> trace_;
};

}  // namespace pak2bmp::fuzz

#pragma once
// The sink of a listing run (--list): converts as a run does, so that it
// finds the same pictures and the same refusals, but writes no file and
// prints no countdown. Each picture becomes one line on standard output,
//   NAME WxH entry N LAYOUT
// for example "ADV01F.BMP 96x40 entry 31 composite"; refusals and warnings
// go to standard error exactly as a converting run prints them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "output/reporting_sink.hpp"

namespace pak2bmp {

class ListSink final : public ReportingSink {
 public:
  ListSink(std::string archive, std::FILE* out, std::FILE* err, PictureFormat format = {})
      : ReportingSink(std::move(archive), err, format), out_(out) {}

  void countdown(int remaining, int digits) override;

 private:
  Outcome deliver(const Picture& picture, const PictureInfo& info) override;

  std::FILE* out_;
};

// One line of the listing, with its newline.
std::string list_line(std::string_view file_name, std::int32_t width, std::int32_t height, int entry,
                      std::string_view layout);

}  // namespace pak2bmp

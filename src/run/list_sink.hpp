#pragma once
// The sink of a listing run (--list): converts as a run does, so that it
// finds the same pictures and the same refusals, but writes no file and
// prints no countdown. Each picture becomes one line on standard output,
//   NAME WxH entry N LAYOUT
// for example "ADV01F.BMP 64x240 entry 31 composite"; refusals and
// warnings go to standard error exactly as a converting run prints them.

#include <cstdio>
#include <string>

#include "run/output.hpp"

namespace pak2bmp {

class ListSink final : public ConsoleSink {
 public:
  using ConsoleSink::ConsoleSink;

  void countdown(int remaining, int digits) override;
  void save(const Workspace& ws, const PictureInfo& info) override;
};

// One line of the listing, with its newline.
std::string list_line(std::string_view file_name, std::int32_t width, std::int32_t height, int entry,
                      std::string_view layout);

}  // namespace pak2bmp

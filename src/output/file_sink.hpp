#pragma once
// The sink of a converting run: the countdown on the console, and every
// picture written as a file of the chosen format into the output folder.

#include <cstdio>
#include <string>

#include "output/reporting_sink.hpp"
#include "platform/atomic_file.hpp"

namespace pak2bmp {

class FileSink final : public ReportingSink {
 public:
  // `out_dir` is empty (the current folder) or ends in its separator; `out`
  // takes the countdown, `err` the warnings.
  FileSink(std::string archive, std::string out_dir, std::FILE* out, std::FILE* err, PictureFormat format = {},
           TempFileMaker make_temp = {})
      : ReportingSink(std::move(archive), err, format),
        out_dir_(std::move(out_dir)),
        out_(out),
        make_temp_(std::move(make_temp)) {}

  void countdown(int remaining, int digits) override;

 private:
  Outcome deliver(const Picture& picture, const PictureInfo& info) override;

  std::string out_dir_;
  std::FILE* out_;
  TempFileMaker make_temp_;
};

}  // namespace pak2bmp

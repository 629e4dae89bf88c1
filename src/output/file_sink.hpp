#pragma once
// The sink of a converting run: the countdown on the console, and every
// picture written as a file of the chosen format into the output folder.
// The folder is opened at the first picture (so that a run that writes
// nothing never touches it), and swept then of the temporaries that killed
// runs left in it.

#include <cstdio>
#include <optional>
#include <string>

#include "output/reporting_sink.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folder.hpp"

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

  // Throws StandardOutputError when the countdown cannot be written.
  void countdown(int remaining, int digits) override;

 private:
  Outcome deliver(const Picture& picture, const PictureInfo& info) override;
  const platform::Folder& folder();

  std::string out_dir_;
  std::FILE* out_;
  TempFileMaker make_temp_;
  std::optional<platform::Folder> folder_;
};

}  // namespace pak2bmp

#pragma once
// The base of the program's sinks: refusals and warnings are worded once
// and printed on standard error, one line each,
//   pak2bmp: ARCHIVE entry N: NAME not written: REASON
//   pak2bmp: ARCHIVE entry N: TEXT
// and counted; a picture the chosen format cannot hold is refused here, the
// same way for files and the listing. What becomes of a picture that can be
// written is the derived sink's: deliver().

#include <cstdio>
#include <string>

#include "convert/sink.hpp"
#include "output/picture_format.hpp"

namespace pak2bmp {

class ReportingSink : public Sink {
 public:
  // `archive` names the archive in every line; `err` takes the lines.
  ReportingSink(std::string archive, std::FILE* err, PictureFormat format)
      : archive_(std::move(archive)), err_(err), format_(format) {}

  void save(const Picture& picture, const PictureInfo& info) final;
  void refuse(const Refusal& refusal) override;
  void warn(int entry, const Fault& fault) override;

  // Refusals and warnings so far.
  int warnings() const { return warnings_; }

 protected:
  virtual void deliver(const Picture& picture, const PictureInfo& info) = 0;

  // The output file name of a picture in the chosen format.
  std::string file_name(std::string_view tag, int number) const;

  const PictureFormat& format() const { return format_; }

 private:
  std::string archive_;
  std::FILE* err_;
  PictureFormat format_;
  int warnings_ = 0;
};

}  // namespace pak2bmp

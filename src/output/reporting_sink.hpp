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
#include "output/choice.hpp"
#include "output/picture_format.hpp"
#include "output/report.hpp"

namespace pak2bmp {

class ReportingSink : public Sink {
 public:
  // `archive` names the archive in every line; `err` takes the lines.
  ReportingSink(std::string archive, std::FILE* err, PictureFormat format)
      : err_(err), format_(format) {
    report_.archive = std::move(archive);
  }

  void save(const Picture& picture, const PictureInfo& info) final;
  void refuse(const Refusal& refusal) final;
  void warn(int entry, const Fault& fault) final;
  bool wanted(std::string_view tag, int number) final;
  void pass_over(const PictureInfo& info) final;

  // Makes only the pictures `choice` chooses (--only); it must outlive the
  // sink. Without one, every picture is made.
  void choose(PictureChoice* choice) { choice_ = choice; }

  // Called once the converter has returned, before the run reports the
  // archive as done: whatever the sink still holds is finished here. May
  // throw FatalError.
  virtual void finish() {}

  // Refusals and warnings so far.
  int warnings() const { return report_.warnings; }

  // Every picture so far, in output order.
  const ArchiveReport& report() const { return report_; }

 protected:
  // Takes a picture the format can hold; returns what became of it. Its
  // record will be the report's next one (index report().pictures.size()).
  virtual Outcome deliver(const Picture& picture, const PictureInfo& info) = 0;

  // The output file name of a picture in the chosen format.
  std::string file_name(std::string_view tag, int number) const;

  const PictureFormat& format() const { return format_; }

  // Where the refusal and warning lines go.
  std::FILE* err() const { return err_; }

  // Prints a refusal or warning line on `err`. A sink that finishes its
  // pictures later overrides it to print the line in output order among
  // them.
  virtual void say(std::string line);

  // The final outcome of picture `index` of the report, for a sink whose
  // deliver() returned before the picture was finished.
  void settle(std::size_t index, Outcome outcome) { report_.pictures.at(index).outcome = outcome; }

 private:
  std::FILE* err_;
  PictureFormat format_;
  ArchiveReport report_;
  PictureChoice* choice_ = nullptr;
};

}  // namespace pak2bmp

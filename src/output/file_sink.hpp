#pragma once
// The sink of a converting run: the countdown on the console, and every
// picture written as a file of the chosen format into the output folder.
// The folder is opened at the first picture (so that a run that writes
// nothing never touches it), and swept then of the temporaries that killed
// runs left in it.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/reporting_sink.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folder.hpp"
#include "output/writer_pool.hpp"

namespace pak2bmp {

class FileSink final : public ReportingSink {
 public:
  // `out_dir` is empty (the current folder) or ends in its separator; `out`
  // takes the countdown, `err` the warnings.
  FileSink(std::string archive, std::string out_dir, std::FILE* out, std::FILE* err, PictureFormat format = {},
           platform::TempFileMaker make_temp = {})
      : ReportingSink(std::move(archive), err, format),
        out_dir_(std::move(out_dir)),
        out_(out),
        make_temp_(std::move(make_temp)) {}

  // Throws StandardOutputError when the countdown cannot be written.
  void countdown(int remaining, int digits) override;

  // Without the countdown (-q).
  void hide_countdown() { countdown_ = false; }
  // Never replaces an existing file (-n): such a picture is kept.
  void keep_existing() { keep_existing_ = true; }
  // Makes `folder` (as the user named it) and its missing parents before
  // the first picture is written into it (-o). When that fails, the first
  // picture gives the create message, with the system's reason.
  void make_folder(std::string folder) { folder_to_make_ = std::move(folder); }
  // Encodes and writes the pictures on `writers` threads (-j), putting each
  // in place in output order; 1, the default, writes each in the
  // converter's thread before the next is made. With more than one, the
  // countdown and the refusal and warning lines are printed in output order
  // among the pictures, as each one's turn comes, so that the console reads
  // as with one.
  void write_with(int writers) { writers_ = writers; }

  // Waits until every picture is on disk and settles its outcome in the
  // report; throws the FatalError of the first picture, in output order,
  // that could not be written.
  void finish() override;

 private:
  Outcome deliver(const Picture& picture, const PictureInfo& info) override;
  void say(std::string line) override;
  const platform::Folder& folder();
  // The writer pool, started at the first picture; null when pictures are
  // written in the converter's thread.
  WriterPool* pool();
  template <class Make>
  bool hand_in(Make make, bool needs_writer);

  std::string out_dir_;
  std::FILE* out_;
  platform::TempFileMaker make_temp_;
  std::optional<platform::Folder> folder_;
  bool countdown_ = true;
  bool keep_existing_ = false;
  std::string folder_to_make_;
  std::string unmade_;  // why folder_to_make_ could not be made
  int writers_ = 1;
  // Written only by publications, one at a time; read once the pool is done.
  std::vector<std::pair<std::size_t, Outcome>> settled_;
  std::unique_ptr<WriterPool> pool_;  // last: its tasks use the members above
};

}  // namespace pak2bmp

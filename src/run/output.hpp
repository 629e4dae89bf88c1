#pragma once
// The run's own sink: the countdown and messages on the console, and every
// picture written as a BMP file (or, where chosen, a PNG file) into the
// output folder.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bmp.hpp"
#include "run/picture_format.hpp"
#include "run/sink.hpp"

namespace pak2bmp {

// A file written under a temporary name beside its final name and renamed
// over it only when complete, so that no reader ever sees a truncated file
// under the real name. Destroyed without commit(), it removes its temporary.
//
// The temporary is made by platform::create_temp_beside unless `make_temp`
// is given: the one seam through which tests hand in a stream that fails on
// cue, as a full disk would.
using TempFileMaker = std::function<File(const std::string& final_path, std::string& temp_path)>;

class AtomicFile final : public ByteSink {
 public:
  explicit AtomicFile(std::string final_path, const TempFileMaker& make_temp = {});
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  bool write(Bytes bytes) override;
  // Flushes, closes and renames into place; false when any of it failed (the
  // temporary is then removed).
  bool commit();

 private:
  std::string final_path_;
  std::string temp_path_;
  // The stream's buffer, given explicitly: some C libraries ignore a size
  // passed without a buffer and stay at one disk block per write. Declared
  // before file_ so that it outlives the stream.
  std::vector<char> buffer_;
  File file_;
  bool failed_ = false;
};

// The picture in the workspace as the writer sees it; nothing when its size
// does not fit the canvas.
std::optional<Picture> workspace_picture(const Workspace& ws);

// Writes the picture held in the workspace as prog_dir + tag + three
// hexadecimal digits + ".BMP". Throws FatalError with the message
// "file create errror.[NAME]\n" when the file cannot be created and
// "file write error.[NAME]\n" when writing it failed.
void save_bmp(const Workspace& ws, std::string_view tag, int number, const TempFileMaker& make_temp = {});

// The sink of a converting run.
class ConsoleSink : public Sink {
 public:
  // `archive` names the archive in warnings; `out` takes the countdown,
  // `err` the warnings; `format` chooses the files written and the file
  // names in refusals.
  ConsoleSink(std::string archive, std::FILE* out, std::FILE* err, PictureFormat format = {})
      : archive_(std::move(archive)), out_(out), err_(err), format_(format) {}

  void countdown(int remaining, int digits) override;
  void save(const Workspace& ws, const PictureInfo& info) override;
  void refuse(const Refusal& refusal) override;
  void warn(int entry, const std::string& text) override;

  int warnings() const { return warnings_; }

 protected:
  std::string archive_;
  std::FILE* out_;
  std::FILE* err_;
  PictureFormat format_;
  int warnings_ = 0;
};

}  // namespace pak2bmp

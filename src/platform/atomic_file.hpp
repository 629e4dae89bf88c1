#pragma once
// A file written under a temporary name beside its final name and put in
// place only when complete, so that no reader ever sees a truncated file
// under the real name. Destroyed without commit(), it removes its temporary.
// A named temporary is enlisted while it exists, so that SIGINT, SIGTERM and
// SIGHUP remove it too.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/byte_sink.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"

namespace pak2bmp::platform {

// Makes the temporary: create_temp_beside unless one is given,
// the one seam through which tests hand in a stream that fails on cue, as a
// full disk would. `temp_name` receives its name in the folder, or stays
// empty for an unnamed temporary; on failure errno gives the reason.
using TempFileMaker =
    std::function<File(const Folder& folder, const std::string& final_name, std::string& temp_name)>;

class AtomicFile final : public ByteSink {
 public:
  // The file `final_name` of `folder`, which must outlive this one. With
  // `keep_existing`, commit() never replaces a file of the final name (see
  // kept()). With `whole`, the caller hands the file's bytes in one write():
  // the stream then keeps no buffer, and they reach the system in one call.
  AtomicFile(const Folder& folder, std::string final_name, const TempFileMaker& make_temp = {},
             bool keep_existing = false, bool whole = false);
  // The file at `final_path`, whose folder is opened for it alone.
  explicit AtomicFile(const std::string& final_path, const TempFileMaker& make_temp = {},
                      bool keep_existing = false);
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  [[nodiscard]] bool write(Bytes bytes) override;
  // Hands the bytes written so far to the system, so that a failure to
  // write them shows before commit(); false when any write failed.
  [[nodiscard]] bool flush();
  // Makes commit() as short as it can be, where files are committed one at
  // a time after they were written (the writer threads): an unnamed
  // temporary whose final name is taken is linked under a temporary name
  // now, so that commit() has only to rename it over the old file. (Where
  // the name is free, commit() links the file under it in one step.) False
  // when the link failed; commit() then does as it would have.
  bool prepare_commit();
  // Flushes, closes and puts the file in place; false when any of it failed
  // (the temporary is then removed).
  [[nodiscard]] bool commit();
  // After a commit that kept an existing file of the final name: the new
  // file was dropped and commit() returned true.
  bool kept() const { return kept_; }

  // The system's error number of the first call that failed (0 while none
  // did): why the file could not be made, written or put in place.
  int error() const { return error_; }
  // Whether it was putting the file under its name that failed because the
  // name cannot take a file (a folder stands there): a failure to create
  // the file rather than to write it.
  bool name_in_the_way() const;

 private:
  void start(const TempFileMaker& make_temp, bool whole);
  void drop_temp();

  std::unique_ptr<Folder> own_folder_;  // only for the path constructor
  const Folder* folder_;
  std::string final_name_;
  std::string temp_name_;
  // The stream's buffer, given explicitly: some C libraries ignore a size
  // passed without a buffer and stay at one disk block per write. Declared
  // before file_ so that it outlives the stream; allocated before the
  // temporary is made, so that running out of memory leaves none.
  std::vector<char> buffer_;
  File file_;
  int slot_ = -1;  // the temporary's place in the signal handler's list
  bool failed_ = false;
  bool publishing_failed_ = false;
  int error_ = 0;
  bool keep_existing_ = false;
  bool kept_ = false;
};

// A file to write whole: its name in the folder and its bytes.
struct FileToWrite {
  std::string name;
  Bytes bytes;
};

// Writes `files` into `folder` in the order given, each whole through an
// AtomicFile (its bytes in one write to a temporary beside its name, put in
// place once complete), and stops at the first that cannot be made, written
// or put in place. Returns the position of that file, with the system's
// error number in `error`, or files.size() when every file was written. The
// files before a failure stay written; the failing one leaves nothing.
std::size_t write_files(const Folder& folder, std::span<const FileToWrite> files, const TempFileMaker& make_temp,
                        int& error);

}  // namespace pak2bmp::platform

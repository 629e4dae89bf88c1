#pragma once
// A file written under a temporary name beside its final name and put in
// place only when complete, so that no reader ever sees a truncated file
// under the real name. Destroyed without commit(), it removes its temporary.

#include <functional>
#include <string>
#include <vector>

#include "base/byte_sink.hpp"
#include "platform/file.hpp"

namespace pak2bmp {

// Makes the temporary: platform::create_temp_beside unless one is given,
// the one seam through which tests hand in a stream that fails on cue, as a
// full disk would. `temp_path` receives its name, or stays empty for an
// unnamed temporary.
using TempFileMaker = std::function<File(const std::string& final_path, std::string& temp_path)>;

class AtomicFile final : public ByteSink {
 public:
  explicit AtomicFile(std::string final_path, const TempFileMaker& make_temp = {});
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  [[nodiscard]] bool write(Bytes bytes) override;
  // Flushes, closes and puts the file in place; false when any of it failed
  // (the temporary is then removed).
  [[nodiscard]] bool commit();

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

}  // namespace pak2bmp

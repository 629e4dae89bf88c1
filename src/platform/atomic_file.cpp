#include "platform/atomic_file.hpp"

#include "platform/platform.hpp"

namespace pak2bmp {

// The stream's buffer: the largest picture (512 x 480, 246,838 bytes) leaves
// in four writes instead of sixty-one 4 KiB ones.
constexpr std::size_t kAtomicFileBuffer = std::size_t{1} << 16;

AtomicFile::AtomicFile(std::string final_path, const TempFileMaker& make_temp)
    : final_path_(std::move(final_path)) {
  file_ = make_temp ? make_temp(final_path_, temp_path_) : platform::create_temp_beside(final_path_, temp_path_);
  if (file_) {
    buffer_.resize(kAtomicFileBuffer);
    std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
  }
}

AtomicFile::~AtomicFile() {
  if (file_) {
    file_.reset();
    if (!temp_path_.empty()) platform::remove_file(temp_path_);
  }
}

bool AtomicFile::write(Bytes bytes) {
  if (!file_ || failed_) return false;
  if (bytes.empty()) return true;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) failed_ = true;
  return !failed_;
}

bool AtomicFile::commit() {
  if (!file_) return false;
  const bool written = !failed_ && std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
  if (!written) {
    file_.reset();
    if (!temp_path_.empty()) platform::remove_file(temp_path_);
    return false;
  }
  return platform::publish_temp(std::move(file_), temp_path_, final_path_);
}

}  // namespace pak2bmp

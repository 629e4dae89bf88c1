#include "platform/atomic_file.hpp"

#include <cerrno>

#include "platform/platform.hpp"
#include "platform/temp_registry.hpp"

namespace pak2bmp::platform {

// The stream's buffer: the largest picture (512 x 480, 246,838 bytes) leaves
// in four writes instead of sixty-one 4 KiB ones.
constexpr std::size_t kAtomicFileBuffer = std::size_t{1} << 16;

namespace {

// The folder part of a path (with its separator) and the name after it.
std::size_t name_start(const std::string& path) {
  const Separators seps = separators();
  std::size_t cut = path.size();
  while (cut > 0 && !seps.is(path[cut - 1])) --cut;
  return cut;
}

}  // namespace

AtomicFile::AtomicFile(const Folder& folder, std::string final_name, const TempFileMaker& make_temp,
                       bool keep_existing, bool whole)
    : folder_(&folder), final_name_(std::move(final_name)), keep_existing_(keep_existing) {
  start(make_temp, whole);
}

AtomicFile::AtomicFile(const std::string& final_path, const TempFileMaker& make_temp, bool keep_existing)
    : own_folder_(std::make_unique<Folder>(
          Folder::open(final_path.substr(0, name_start(final_path))))),
      folder_(own_folder_.get()),
      final_name_(final_path.substr(name_start(final_path))),
      keep_existing_(keep_existing) {
  start(make_temp, false);
}

void AtomicFile::start(const TempFileMaker& make_temp, bool whole) {
  if (!whole) buffer_.resize(kAtomicFileBuffer);
  errno = 0;
  file_ = make_temp ? make_temp(*folder_, final_name_, temp_name_)
                    : create_temp_beside(*folder_, final_name_, temp_name_, &slot_);
  if (!file_) {
    error_ = errno != 0 ? errno : EIO;
    return;
  }
  // A temporary the test seam made is enlisted here, after it was made.
  if (make_temp && !temp_name_.empty()) {
    slot_ = enlist_temporary(folder_->handle(), temp_name_);
    temporary_made(slot_);
  }
  if (whole) {
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  } else {
    std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
  }
}

void AtomicFile::drop_temp() {
  file_.reset();
  if (!temp_name_.empty()) remove_file(*folder_, temp_name_);
  strike_temporary(slot_);
  slot_ = -1;
}

AtomicFile::~AtomicFile() {
  if (file_) drop_temp();
}

bool AtomicFile::write(Bytes bytes) {
  if (!file_ || failed_) return false;
  if (bytes.empty()) return true;
  errno = 0;
  // A stream may take all the bytes into its buffer while writing out an
  // earlier part failed: its error flag says so, and errno says why.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() || std::ferror(file_.get())) {
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
  }
  return !failed_;
}

bool AtomicFile::flush() {
  if (!file_ || failed_) return false;
  errno = 0;
  if (std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0) {
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
  }
  return !failed_;
}

bool AtomicFile::prepare_commit() {
  if (!file_ || failed_ || keep_existing_ || !temp_name_.empty()) return true;
  return name_temp_where_taken(file_.get(), *folder_, final_name_, temp_name_, slot_);
}

bool AtomicFile::commit() {
  if (!file_) return false;
  errno = 0;
  const bool written = !failed_ && std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
  if (!written) {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    drop_temp();
    return false;
  }
  errno = 0;
  bool published = false;
  if (keep_existing_) {
    const Publication done =
        publish_temp_keeping(std::move(file_), *folder_, temp_name_, final_name_);
    kept_ = done == Publication::name_taken;
    published = done != Publication::failed;
  } else {
    published = publish_temp(std::move(file_), *folder_, temp_name_, final_name_);
  }
  // The temporary is gone either way: renamed, or removed by publish_temp.
  strike_temporary(slot_);
  slot_ = -1;
  if (!published) {
    publishing_failed_ = true;
    error_ = errno != 0 ? errno : EIO;
  }
  return published;
}

bool AtomicFile::name_in_the_way() const { return publishing_failed_ && error_ == EISDIR; }

std::size_t write_files(const Folder& folder, std::span<const FileToWrite> files, const TempFileMaker& make_temp,
                        int& error) {
  error = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    AtomicFile file(folder, files[i].name, make_temp, false, true);
    if (!file.is_open() || !file.write(files[i].bytes) || !file.commit()) {
      error = file.error() != 0 ? file.error() : EIO;
      return i;
    }
  }
  return files.size();
}

}  // namespace pak2bmp::platform

#include "output/picture_file.hpp"

#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "convert/sink.hpp"
#include "imaging/bmp.hpp"
#include "imaging/png.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

std::optional<Fault> format_refusal(const PictureFormat& format, const Picture& picture) {
  if (format.kind == ImageFormat::png && picture.height <= 0) {
    Fault f = fault(FaultKind::format_cannot_hold);
    f.rect.width = picture.width;
    f.rect.height = picture.height;
    return f;
  }
  return std::nullopt;
}

FatalError create_error(const std::string& path, const std::string& reason) {
  return FatalError("file create errror.[" + path + "]\n", reason);
}

namespace {

// A picture file's bytes, gathered in memory so that they reach the file in
// one write.
class Gathered final : public ByteSink {
 public:
  [[nodiscard]] bool write(Bytes bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  Bytes bytes() const { return bytes_; }
  void reserve(std::size_t n) { bytes_.reserve(n); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Memory the system did not give while the file was being made is the
// memory message, as anywhere else in a run, not a failure of the file:
// ENOMEM from making the temporary (the C library's stream for it is
// allocated, and fails so when memory runs out), from writing it or from
// putting it in place.
void throw_if_memory(const platform::AtomicFile& file) {
  if (file.error() == ENOMEM) throw std::bad_alloc();
}

// The write message, or the create message when the name cannot take a file.
[[noreturn]] void throw_failure(const platform::AtomicFile& file, const std::string& path) {
  throw_if_memory(file);
  // A writer refuses only a picture that is not consistent, which no
  // converter gives; a failed write has its error number.
  const std::string why = file.error() != 0 ? platform::reason(file.error()) : "the picture could not be encoded";
  if (file.name_in_the_way()) throw create_error(path, path + ": " + why);
  throw FatalError("file write error.[" + path + "]\n", path + ": " + why);
}

}  // namespace

PictureFile::PictureFile(const platform::Folder& folder, const std::string& name, const Picture& picture,
                         const PictureFormat& format, const platform::TempFileMaker& make_temp, bool keep_existing)
    : path_(folder.path() + name), file_(folder, name, make_temp, keep_existing, true) {
  if (!file_.is_open()) {
    throw_if_memory(file_);
    throw create_error(path_, path_ + ": " + platform::reason(file_.error()));
  }
  // Encoded first, then written in one call: the fewest system calls a
  // picture can take. The memory (at most the 246,838 bytes of a 512 x 480
  // BMP) is taken after the temporary was made: running out of it throws,
  // and the temporary goes with the file.
  Gathered bytes;
  if (picture.width > 0 && picture.height > 0) {
    bytes.reserve(static_cast<std::size_t>(bmp_file_size(picture.width, picture.height)));
  }
  const bool encoded = format.kind == ImageFormat::png ? write_png(bytes, picture, format.transparent)
                                                       : write_bmp(bytes, picture);
  if (!encoded || !file_.write(bytes.bytes()) || !file_.flush()) throw_failure(file_, path_);
  // Written on a writer thread, published later one at a time: what can be
  // done of the publication beforehand is done here.
  (void)file_.prepare_commit();
}

Outcome PictureFile::publish() {
  if (!file_.commit()) throw_failure(file_, path_);
  return file_.kept() ? Outcome::kept : Outcome::written;
}

Outcome save_picture(const platform::Folder& folder, const std::string& name, const Picture& picture,
                     const PictureFormat& format, const platform::TempFileMaker& make_temp, bool keep_existing) {
  return PictureFile(folder, name, picture, format, make_temp, keep_existing).publish();
}

}  // namespace pak2bmp

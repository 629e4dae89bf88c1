#include "output/picture_file.hpp"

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

// The write message, or the create message when the name cannot take a file.
[[noreturn]] void throw_failure(const AtomicFile& file, const std::string& path) {
  // A writer refuses only a picture that is not consistent, which no
  // converter gives; a failed write has its error number.
  const std::string why = file.error() != 0 ? platform::reason(file.error()) : "the picture could not be encoded";
  if (file.name_in_the_way()) throw create_error(path, path + ": " + why);
  throw FatalError("file write error.[" + path + "]\n", path + ": " + why);
}

}  // namespace

PictureFile::PictureFile(const platform::Folder& folder, const std::string& name, const Picture& picture,
                         const PictureFormat& format, const TempFileMaker& make_temp, bool keep_existing)
    : path_(folder.path() + name), file_(folder, name, make_temp, keep_existing) {
  if (!file_.is_open()) throw create_error(path_, path_ + ": " + platform::reason(file_.error()));
  const bool written = format.kind == ImageFormat::png ? write_png(file_, picture, format.transparent)
                                                       : write_bmp(file_, picture);
  if (!written || !file_.flush()) throw_failure(file_, path_);
}

Outcome PictureFile::publish() {
  if (!file_.commit()) throw_failure(file_, path_);
  return file_.kept() ? Outcome::kept : Outcome::written;
}

Outcome save_picture(const platform::Folder& folder, const std::string& name, const Picture& picture,
                     const PictureFormat& format, const TempFileMaker& make_temp, bool keep_existing) {
  return PictureFile(folder, name, picture, format, make_temp, keep_existing).publish();
}

}  // namespace pak2bmp

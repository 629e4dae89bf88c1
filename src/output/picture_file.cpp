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

Outcome save_picture(const platform::Folder& folder, const std::string& name, const Picture& picture,
                     const PictureFormat& format, const TempFileMaker& make_temp, bool keep_existing) {
  const std::string path = folder.path() + name;
  AtomicFile file(folder, name, make_temp, keep_existing);
  if (!file.is_open()) throw create_error(path, path + ": " + platform::reason(file.error()));
  const bool written = format.kind == ImageFormat::png ? write_png(file, picture, format.transparent)
                                                       : write_bmp(file, picture);
  if (written && file.commit()) return file.kept() ? Outcome::kept : Outcome::written;
  // A writer refuses only a picture that is not consistent, which no
  // converter gives; a failed write has its error number.
  const std::string why = file.error() != 0 ? platform::reason(file.error()) : "the picture could not be encoded";
  if (file.name_in_the_way()) throw create_error(path, path + ": " + why);
  throw FatalError("file write error.[" + path + "]\n", path + ": " + why);
}

}  // namespace pak2bmp

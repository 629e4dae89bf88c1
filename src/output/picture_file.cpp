#include "output/picture_file.hpp"

#include "convert/sink.hpp"
#include "imaging/bmp.hpp"
#include "imaging/png.hpp"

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

void save_picture(const std::string& path, const Picture& picture, const PictureFormat& format,
                  const TempFileMaker& make_temp) {
  AtomicFile file(path, make_temp);
  if (!file.is_open()) throw FatalError("file create errror.[" + path + "]\n");
  const bool written = format.kind == ImageFormat::png ? write_png(file, picture, format.transparent)
                                                       : write_bmp(file, picture);
  if (!written || !file.commit()) throw FatalError("file write error.[" + path + "]\n");
}

}  // namespace pak2bmp

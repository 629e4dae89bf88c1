#include "output/file_sink.hpp"

#include "base/text.hpp"
#include "output/picture_file.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

void FileSink::countdown(int remaining, int digits) {
  platform::write_text(out_, format_text("%*d\r", digits, remaining), true);
}

Outcome FileSink::deliver(const Picture& picture, const PictureInfo& info) {
  save_picture(out_dir_ + file_name(info.tag, info.number), picture, format(), make_temp_);
  return Outcome::written;
}

}  // namespace pak2bmp

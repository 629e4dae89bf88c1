#include "output/file_sink.hpp"

#include <cerrno>

#include "base/text.hpp"
#include "output/names.hpp"
#include "output/picture_file.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

void FileSink::countdown(int remaining, int digits) {
  if (!platform::write_text(out_, format_text("%*d\r", digits, remaining), true)) throw StandardOutputError(errno);
}

const platform::Folder& FileSink::folder() {
  if (!folder_) {
    folder_ = platform::Folder::open(out_dir_);
    platform::sweep_stale_temporaries(*folder_, is_output_name);
  }
  return *folder_;
}

Outcome FileSink::deliver(const Picture& picture, const PictureInfo& info) {
  save_picture(folder(), file_name(info.tag, info.number), picture, format(), make_temp_);
  return Outcome::written;
}

}  // namespace pak2bmp

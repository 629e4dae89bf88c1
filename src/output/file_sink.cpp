#include "output/file_sink.hpp"

#include <cerrno>

#include "base/text.hpp"
#include "output/names.hpp"
#include "output/picture_file.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

void FileSink::countdown(int remaining, int digits) {
  if (!countdown_) return;
  if (!platform::write_text(out_, format_text("%*d\r", digits, remaining), true)) throw StandardOutputError(errno);
}

const platform::Folder& FileSink::folder() {
  if (!folder_) {
    if (!folder_to_make_.empty()) platform::make_folders(folder_to_make_, unmade_);
    folder_ = platform::Folder::open(out_dir_);
    platform::sweep_stale_temporaries(*folder_, is_output_name);
  }
  return *folder_;
}

Outcome FileSink::deliver(const Picture& picture, const PictureInfo& info) {
  const platform::Folder& f = folder();
  const std::string name = file_name(info.tag, info.number);
  if (!unmade_.empty()) throw create_error(f.path() + name, "cannot make the folder " + folder_to_make_ + ": " + unmade_);
  return save_picture(f, name, picture, format(), make_temp_, keep_existing_);
}

}  // namespace pak2bmp

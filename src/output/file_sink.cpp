#include "output/file_sink.hpp"

#include "output/picture_file.hpp"

namespace pak2bmp {

void FileSink::countdown(int remaining, int digits) {
  std::fprintf(out_, "%*d\r", digits, remaining);
  std::fflush(out_);
}

Outcome FileSink::deliver(const Picture& picture, const PictureInfo& info) {
  save_picture(out_dir_ + file_name(info.tag, info.number), picture, format(), make_temp_);
  return Outcome::written;
}

}  // namespace pak2bmp

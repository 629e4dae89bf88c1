#include "output/list_sink.hpp"

#include <cerrno>

#include "platform/platform.hpp"

namespace pak2bmp {

std::string list_line(std::string_view file_name, std::int32_t width, std::int32_t height, int entry,
                      std::string_view layout) {
  std::string line(file_name);
  line += ' ' + std::to_string(width) + 'x' + std::to_string(height) + " entry " + std::to_string(entry);
  line += ' ';
  line += layout;
  line += '\n';
  return line;
}

void ListSink::countdown(int, int) {}

Outcome ListSink::deliver(const Picture& picture, const PictureInfo& info) {
  const std::string line =
      list_line(file_name(info.tag, info.number), picture.width, picture.height, info.entry, info.layout);
  // The listing is the whole product of the run: a line that cannot be
  // written ends it.
  if (!platform::write_text(out_, line)) throw StandardOutputError(errno);
  return Outcome::listed;
}

}  // namespace pak2bmp

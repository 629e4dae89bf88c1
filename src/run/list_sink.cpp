/*
 * Prints one line of text for each picture a converter hands over, in place of writing a file.
 * Refusals and warnings run through the code inherited from ConsoleSink, so they add to the same
 * warning count.
 */
#include "run/list_sink.hpp"

#include "run/png_writer.hpp"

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

void ListSink::save(const Workspace& ws, const PictureInfo& info) {
  // A converting run refuses what the chosen format cannot hold; so does the
  // listing.
  if (format_.kind == ImageFormat::png) {
    // Checked before the line is built, so a refused picture shows up only as a warning.
    if (std::string why = png_refusal(ws); !why.empty()) {
      refuse({info.tag, info.number, info.entry, std::move(why)});
      return;
    }
  }
  const std::string line =
      list_line(output_name(info.tag, info.number, format_.extension()), ws.img_width, ws.img_height, info.entry,
                info.layout);
  std::fputs(line.c_str(), out_);
}

}  // namespace pak2bmp

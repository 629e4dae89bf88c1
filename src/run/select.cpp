/*
 * Maps the first two letters of a base name to a conversion function and runs it on the workspace
 * and sink.
 */
#include "run/select.hpp"

#include "convert/convert.hpp"

namespace pak2bmp {

std::optional<Converter> find_converter(std::string_view base_name) {
  const std::string_view two = base_name.substr(0, 2);
  if (two == "AD") return Converter{"ADV", convert_adv};
  if (two == "ET") return Converter{"ETC", convert_etc};
  if (two == "OP") return Converter{"OP", convert_op};
  return std::nullopt;
}

bool select_converter(Workspace& ws, Sink& sink, std::string_view base_name, std::FILE* out) {
  const auto converter = find_converter(base_name);
  if (!converter) {
    std::fputs("This file cannot convert.\n", out);
    return false;
  }
  // A FatalError thrown by the sink passes straight through, so the completion message is not
  // printed after it.
  converter->run(ws, sink, converter->tag);
  std::fputs("\ncompleted!\n", out);
  return true;
}

}  // namespace pak2bmp

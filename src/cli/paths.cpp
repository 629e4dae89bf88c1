/*
 * Splits and builds file paths by string work alone, without looking at the disk. Most of the
 * functions rest on final_component_start, which scans back from the end for the last separator.
 */
#include "cli/paths.hpp"

#include "base/text.hpp"

namespace pak2bmp {

std::size_t final_component_start(std::string_view path, Separators seps) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (seps.is(path[i - 1])) return i;
  }
  return 0;
}

std::string program_dir(std::string_view program_path, Separators seps) {
  return std::string(program_path.substr(0, final_component_start(program_path, seps)));
}

std::string path_stem(std::string_view chosen, Separators seps) {
  const std::size_t start = final_component_start(chosen, seps);
  // The search starts at the final component, so "games.old/OP.PAK" gives "games.old/OP". Without
  // a dot the whole path is kept.
  const std::size_t dot = chosen.find('.', start);
  return std::string(chosen.substr(0, dot));
}

std::string index_path(std::string_view stem, Separators seps) {
  return std::string(stem.substr(0, final_component_start(stem, seps))) + "INDEX.PAK";
}

std::string archive_path(std::string_view stem) { return std::string(stem) + ".PAK"; }

std::string base_name(std::string_view stem, Separators seps) {
  return ascii_upper(stem.substr(final_component_start(stem, seps)));
}

std::string join_dir(std::string_view dir, Separators seps) {
  std::string out(dir);
  // An empty folder stays empty: a separator added here would turn a name in the current folder
  // into one at the root.
  if (!out.empty() && !seps.is(out.back())) out += seps.preferred();
  return out;
}

}  // namespace pak2bmp

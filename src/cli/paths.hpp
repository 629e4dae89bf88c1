#pragma once
// Path rules of the run, as pure functions over the platform's separators:
// the program folder, the stem of the chosen archive, the index and archive
// paths built from it, and the base name that picks the converter.

#include <string>
#include <string_view>

#include "base/separators.hpp"

namespace pak2bmp {

// Position just after the last separator of `path` (0 when there is none):
// where the final path component begins.
std::size_t final_component_start(std::string_view path, Separators seps);

// The folder of the program file: `program_path` up to and including its last
// separator, or empty when it has none.
std::string program_dir(std::string_view program_path, Separators seps);

// The chosen path without its extension: cut at the first '.' of the final
// path component (a '.' in a folder name does not count).
std::string path_stem(std::string_view chosen, Separators seps);

// INDEX.PAK in the stem's folder (the current folder when it has none).
std::string index_path(std::string_view stem, Separators seps);

// The archive: the stem with ".PAK".
std::string archive_path(std::string_view stem);

// The stem's final component with a-z upper-cased.
std::string base_name(std::string_view stem, Separators seps);

// Joins an output folder given by the user with a file name, adding a
// separator when the folder does not end in one.
std::string join_dir(std::string_view dir, Separators seps);

}  // namespace pak2bmp

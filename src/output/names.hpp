#pragma once
// Output file names: the archive tag, the output number as three upper-case
// hexadecimal digits (most significant first) and the extension, for
// example ADV32B.BMP for picture 811 of ADV.

#include <string>
#include <string_view>

namespace pak2bmp {

std::string output_name(std::string_view tag, int number, std::string_view extension = ".BMP");

// Whether `name` is one this program writes for a picture: an archive's tag,
// three upper-case hexadecimal digits and ".BMP" or ".PNG". Only the
// temporaries of such names are swept out of an output folder.
bool is_output_name(std::string_view name);

// Whether `name` is a file a converting run writes: a picture, or the
// gallery page index.html. The temporaries swept out of an output folder are
// those of these names.
bool is_run_file(std::string_view name);

}  // namespace pak2bmp

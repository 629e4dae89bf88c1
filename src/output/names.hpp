#pragma once
// Output file names: the archive tag, the output number as three upper-case
// hexadecimal digits (most significant first) and the extension, for
// example ADV32B.BMP for picture 811 of ADV.

#include <string>
#include <string_view>

namespace pak2bmp {

std::string output_name(std::string_view tag, int number, std::string_view extension = ".BMP");

}  // namespace pak2bmp

#include "output/names.hpp"

namespace pak2bmp {

std::string output_name(std::string_view tag, int number, std::string_view extension) {
  // Three values from the number, highest first; 10 to 15 become A to F.
  std::string name(tag);
  for (int shift : {8, 4, 0}) {
    const int v = (shift == 8 ? number >> 8 : (number >> shift) & 0xF);
    int c = 0x30 + v;
    if (c > 0x39) c += 7;
    name += static_cast<char>(c);
  }
  name += extension;
  return name;
}

}  // namespace pak2bmp

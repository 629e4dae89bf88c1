#include "output/names.hpp"

#include "convert/schedule.hpp"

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

bool is_output_name(std::string_view name) {
  for (const Schedule& s : kSchedules) {
    if (name.size() != s.tag.size() + 7 || name.substr(0, s.tag.size()) != s.tag) continue;
    const std::string_view digits = name.substr(s.tag.size(), 3);
    const std::string_view extension = name.substr(s.tag.size() + 3);
    bool hex = true;
    for (const char c : digits) hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    if (hex && (extension == ".BMP" || extension == ".PNG")) return true;
  }
  return false;
}

bool is_run_file(std::string_view name) { return is_output_name(name) || name == "index.html"; }

}  // namespace pak2bmp

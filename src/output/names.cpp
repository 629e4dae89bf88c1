/*
 * Builds a picture's file name from tag, number and extension, and reads such a name back.
 * output_name and parse_picture_name have to agree on three hexadecimal digits after the tag; the
 * two checks at the end rest on the parser.
 */
#include "output/names.hpp"

#include "base/text.hpp"
#include "convert/schedule.hpp"
#include "output/picture_format.hpp"

namespace pak2bmp {

namespace {

// The digits of a picture's number.
constexpr int kNumberDigits = 3;

// The value of a hexadecimal digit in either case, or -1.
int hex_value(char c) {
  const char u = ascii_upper(c);
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

}  // namespace

std::string output_name(std::string_view tag, int number, std::string_view extension) {
  // Three values from the number, highest first; 10 to 15 become A to F.
  std::string name(tag);
  for (int shift : {8, 4, 0}) {
    // Number 26 (0x01A) gives 0, 1 and 10, hence "01A". The highest value is not masked, so the
    // number has to lie in 0 to 4095 for three hexadecimal digits.
    const int v = (shift == 8 ? number >> 8 : (number >> shift) & 0xF);
    int c = 0x30 + v;
    // Skips the characters between 9 and A: 10 is 0x3A before and 0x41 after.
    if (c > 0x39) c += 7;
    name += static_cast<char>(c);
  }
  name += extension;
  return name;
}

std::optional<PictureName> parse_picture_name(std::string_view name) {
  for (const ImageFormat format : {ImageFormat::bmp, ImageFormat::png}) {
    const std::string_view extension = PictureFormat{format}.extension();
    if (name.size() < extension.size() ||
        !equal_ignoring_case(name.substr(name.size() - extension.size()), extension)) {
      continue;
    }
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    for (std::size_t a = 0; a < kSchedules.size(); ++a) {
      const std::string_view tag = kSchedules[a].tag;
      // The exact length keeps a tag from matching a name whose longer tag merely begins with it.
      if (stem.size() != tag.size() + kNumberDigits || !equal_ignoring_case(stem.substr(0, tag.size()), tag)) continue;
      int number = 0;
      for (const char c : stem.substr(tag.size())) {
        const int v = hex_value(c);
        if (v < 0) return std::nullopt;
        number = number * 16 + v;
      }
      return PictureName{a, number, name.substr(stem.size())};
    }
  }
  return std::nullopt;
}

// The parser takes either case; the comparison then admits upper case only.
bool is_output_name(std::string_view name) { return parse_picture_name(name) && name == ascii_upper(name); }

bool is_run_file(std::string_view name) { return is_output_name(name) || name == kGalleryName; }

}  // namespace pak2bmp

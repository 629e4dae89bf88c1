#pragma once
// The names of the files the program writes, made and read back in this one
// place: a picture's name is the archive tag, the output number as three
// upper-case hexadecimal digits (most significant first) and the extension,
// for example ADV32B.BMP for picture 811 of ADV; the gallery page is
// index.html.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pak2bmp {

// The gallery page a converting run writes beside its pictures (--gallery).
inline constexpr std::string_view kGalleryName = "index.html";

std::string output_name(std::string_view tag, int number, std::string_view extension = ".BMP");

// A file name read as a picture's name.
struct PictureName {
  std::size_t archive = 0;  // the archive's place in kSchedules
  int number = 0;           // the output number, 0 to 0xFFF
  std::string_view extension;  // as the name has it (".BMP", ".png", ...)
};

// Reads `name` as a picture's name in any case (adv32b.png names picture
// 811 of ADV as ADV32B.BMP does); nothing when it is not one. Whether the
// archive has a picture of that number is not looked at.
std::optional<PictureName> parse_picture_name(std::string_view name);

// Whether `name` is one this program writes for a picture: a picture's name
// in upper case as output_name() makes it.
bool is_output_name(std::string_view name);

// Whether `name` is a file a converting run writes: a picture, or the
// gallery page. The temporaries swept out of an output folder are those of
// these names.
bool is_run_file(std::string_view name);

}  // namespace pak2bmp

#pragma once
// The file format pictures are written in. BMP is the program's own format
// and the default; PNG is offered where the program was built with libpng.

#include <string_view>

namespace pak2bmp {

enum class ImageFormat { bmp, png };

struct PictureFormat {
  ImageFormat kind = ImageFormat::bmp;
  // PNG only: colour index 0, the transparent colour of every composed
  // picture, is written fully transparent.
  bool transparent = false;

  // File name extension, with its dot: ".BMP" or ".PNG".
  constexpr std::string_view extension() const { return kind == ImageFormat::png ? ".PNG" : ".BMP"; }
};

}  // namespace pak2bmp

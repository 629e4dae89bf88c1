#pragma once
// Test support: a small reader of 8-bit BMP files, written apart from the
// program's own writer so that the end-to-end tests do not check the writer
// against itself. It takes every header field as stored, the 256 palette
// entries, and the rows (stored bottom-up, each padded to 4 bytes) turned
// top row first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pak2bmp::test {

struct BmpFile {
  std::string error;  // empty when the file could be parsed
  std::size_t file_bytes = 0;
  std::uint8_t magic[2] = {0, 0};
  std::uint32_t file_size = 0;
  std::uint32_t reserved = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t info_size = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 0;
  std::uint16_t bits_per_pixel = 0;
  std::uint32_t compression = 0;
  std::uint32_t image_size = 0;
  std::uint32_t x_resolution = 0;
  std::uint32_t y_resolution = 0;
  std::uint32_t colours_used = 0;
  std::uint32_t important_colours = 0;
  std::vector<std::uint8_t> palette;  // 1,024 bytes: blue, green, red, 0 per entry
  std::vector<std::uint8_t> pixels;   // width x height, top row first
  bool padding_zero = true;           // every row's padding bytes are 0
};

BmpFile read_bmp(const std::filesystem::path& path);

}  // namespace pak2bmp::test

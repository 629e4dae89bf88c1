#pragma once
// Test support for the repack: the sample maker's sets, the pictures it
// expects (expected/TAG.txt and NAME.raw), its edit of every picture
// (expected/repack.txt), and edited pictures written as BMP files by the
// tests' own builder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/image_files.hpp"

namespace pak2bmp::test {

struct RawPicture {
  std::string name;  // e.g. "ADV00A.BMP"
  int width = 0, height = 0;
  std::vector<std::uint8_t> palette;  // 512 bytes of colour words
  std::vector<std::uint8_t> pixels;   // top row first
};

inline std::string shell_quoted(const fs::path& p) {
  std::string s = "'";
  for (const char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

#ifdef MAKE_SAMPLES_BIN
// Writes sample set `set` ("a", "b" or "sharing") into a fresh folder `dir`.
inline fs::path sample_set(const std::string& set, const fs::path& dir) {
  fs::remove_all(dir);
  const std::string cmd = shell_quoted(MAKE_SAMPLES_BIN) + " --set " + set + " " + shell_quoted(dir) + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return dir;
}
#endif

// Every picture the maker expects of the set in `game`, by name.
inline std::map<std::string, RawPicture> expected_pictures(const fs::path& game) {
  std::map<std::string, RawPicture> all;
  for (const char* tag : {"OP", "ETC", "ADV"}) {
    std::ifstream list(game / "expected" / (std::string(tag) + ".txt"));
    RawPicture p;
    while (list >> p.name >> p.width >> p.height) {
      const auto raw = read_file(game / "expected" / (p.name + ".raw"));
      p.palette.assign(raw.begin(), raw.begin() + 512);
      p.pixels.assign(raw.begin() + 512, raw.end());
      all[p.name] = p;
    }
  }
  return all;
}

// The colours a colour word shows: 8 x each 5-bit component.
inline Rgba shown(const std::vector<std::uint8_t>& palette, std::size_t i) {
  const unsigned w = palette[2 * i] | palette[2 * i + 1] << 8;
  return Rgba{static_cast<std::uint8_t>((w & 31) << 3), static_cast<std::uint8_t>((w >> 5 & 31) << 3),
              static_cast<std::uint8_t>((w >> 10 & 31) << 3), 255};
}

// What the repack makes of an edit that shows the colours of `edit` over
// `original` (same size, same palette): a pixel of its original pixel's
// colour keeps the original index; another takes the lowest index of its
// colour other than 0, and 0 only when no other entry has it.
inline RawPicture by_colour(RawPicture edit, const RawPicture& original) {
  const auto same = [&](std::size_t a, std::size_t b) {
    return shown(edit.palette, a) == shown(original.palette, b);
  };
  for (std::size_t i = 0; i < edit.pixels.size() && i < original.pixels.size(); ++i) {
    const std::uint8_t v = edit.pixels[i], o = original.pixels[i];
    if (same(v, o)) {
      edit.pixels[i] = o;
      continue;
    }
    std::size_t lowest = 1;
    while (lowest < 256 && !same(v, lowest)) ++lowest;
    edit.pixels[i] = static_cast<std::uint8_t>(lowest < 256 ? lowest : 0);
  }
  edit.palette = original.palette;
  return edit;
}

// An 8-bit BMP of the picture with its 256 colours, as an editor keeping
// the palette writes it.
inline ByteVec bmp_of(const RawPicture& p) {
  BmpLayout s;
  s.width = p.width;
  s.height = p.height;
  for (std::size_t i = 0; i < 256; ++i) s.palette.push_back(shown(p.palette, i));
  s.indices = p.pixels;
  return bmp_file(s);
}

// The same as a 24-bit BMP.
inline ByteVec rgb_bmp_of(const RawPicture& p) {
  BmpLayout s;
  s.width = p.width;
  s.height = p.height;
  s.bits = 24;
  for (const std::uint8_t v : p.pixels) s.colours.push_back(shown(p.palette, v));
  return bmp_file(s);
}

struct RepackHint {
  std::string name;
  int x = 0, y = 0, value = 0;
  bool applied = true;
  std::string text;  // part of the refusal's reason
};

inline std::vector<RepackHint> repack_hints(const fs::path& game) {
  std::vector<RepackHint> hints;
  std::ifstream in(game / "expected" / "repack.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    RepackHint h;
    std::string outcome;
    s >> h.name >> h.x >> h.y >> h.value >> outcome;
    h.applied = outcome == "applied";
    std::getline(s >> std::ws, h.text);
    hints.push_back(h);
  }
  return hints;
}

// The line of a repack's standard error that names `file`.
inline std::string line_for(const std::string& err, const std::string& file) {
  std::istringstream in(err);
  std::string line;
  const std::string key = "pak2bmp: " + file + ": ";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line;
  }
  return {};
}

}  // namespace pak2bmp::test

#pragma once
// Test support for the repack: the sample maker's sets, the pictures it
// expects (expected/TAG.txt and NAME.raw), its edit of every picture
// (expected/repack.txt), and edited pictures written as BMP files by the
// tests' own builder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The sample maker's edit of a picture in one of the forms editors save
// (expected/edits.txt, described in tools/edit_forms.hpp) and what the
// repack must do with it.
struct EditForm {
  std::string name, form;  // form: palette, rgb, outside, recolour, recolour-rgb
  int x = 0, y = 0, w = 0, h = 0;  // the rectangle drawn
  int index = 0;                   // the entry drawn with, or recoloured
  Rgba colour;                     // its colour, or the new one
  bool applied = true;
  std::uint64_t pixels = 0;  // pixels the repack changes
  int words = 0;             // colour words it changes
};

inline std::vector<EditForm> edit_forms(const fs::path& game) {
  std::vector<EditForm> forms;
  std::ifstream in(game / "expected" / "edits.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    EditForm f;
    std::string colour, outcome;
    s >> f.name >> f.form >> f.x >> f.y >> f.w >> f.h >> f.index >> colour >> outcome >> f.pixels >> f.words;
    const unsigned long c = std::stoul(colour, nullptr, 16);
    f.colour = Rgba{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c), 255};
    f.applied = outcome == "applied";
    forms.push_back(f);
  }
  return forms;
}

inline bool inside(const EditForm& f, int x, int y) { return x >= f.x && x < f.x + f.w && y >= f.y && y < f.y + f.h; }

// The colours of the picture as the edit has them, pixel by pixel.
inline std::vector<Rgba> form_colours(const EditForm& f, const RawPicture& p) {
  std::vector<Rgba> c;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t v = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      const bool recoloured = f.form.rfind("recolour", 0) == 0 && v == f.index;
      c.push_back(inside(f, x, y) || recoloured ? f.colour : shown(p.palette, v));
    }
  }
  return c;
}

// The edit's file, as an editor saves it in its form.
inline ByteVec form_file(const EditForm& f, const RawPicture& p) {
  BmpLayout s;
  s.width = p.width;
  s.height = p.height;
  if (f.form == "rgb" || f.form == "recolour-rgb") {
    s.bits = 24;
    s.colours = form_colours(f, p);
    return bmp_file(s);
  }
  if (f.form == "palette") {
    // Each colour shown once, the lightest first: not the picture's order,
    // and duplicate entries merged.
    const std::vector<Rgba> colours = form_colours(f, p);
    const auto key = [](Rgba c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; };
    std::map<std::uint32_t, std::uint8_t, std::greater<>> index_of;
    for (const Rgba& c : colours) index_of.emplace(key(c), 0);
    for (auto& [k, i] : index_of) {
      i = static_cast<std::uint8_t>(s.palette.size());
      s.palette.push_back(Rgba{static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                               static_cast<std::uint8_t>(k), 255});
    }
    s.colours_used = static_cast<std::uint32_t>(s.palette.size());
    for (const Rgba& c : colours) s.indices.push_back(index_of.at(key(c)));
    return bmp_file(s);
  }
  for (std::size_t i = 0; i < 256; ++i) s.palette.push_back(shown(p.palette, i));
  s.indices = p.pixels;
  if (f.form == "recolour") s.palette[static_cast<std::size_t>(f.index)] = f.colour;
  for (int y = f.y; y < f.y + f.h; ++y) {
    for (int x = f.x; x < f.x + f.w; ++x) s.indices[static_cast<std::size_t>(y * p.width + x)] = static_cast<std::uint8_t>(f.index);
  }
  return bmp_file(s);
}

// The picture the repack must give for the edit: a pixel drawn in another
// colour takes the entry of that colour, the others keep their entries; a
// recoloured entry takes the new colour, keeping its bit 15.
inline RawPicture form_result(const EditForm& f, const RawPicture& p) {
  RawPicture r = p;
  const std::uint16_t drawn = static_cast<std::uint16_t>(f.colour.r >> 3 | (f.colour.g >> 3) << 5 | (f.colour.b >> 3) << 10);
  if (f.form.rfind("recolour", 0) == 0) {
    const std::size_t at = 2 * static_cast<std::size_t>(f.index);
    const unsigned word = drawn | (r.palette[at + 1] & 0x80) << 8;
    r.palette[at] = static_cast<std::uint8_t>(word);
    r.palette[at + 1] = static_cast<std::uint8_t>(word >> 8);
    return r;
  }
  for (int y = f.y; y < f.y + f.h; ++y) {
    for (int x = f.x; x < f.x + f.w; ++x) {
      std::uint8_t& v = r.pixels[static_cast<std::size_t>(y * p.width + x)];
      if (shown(p.palette, v) != f.colour) v = static_cast<std::uint8_t>(f.index);
    }
  }
  return r;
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

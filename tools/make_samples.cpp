// make_samples: writes a synthetic INDEX.PAK, OP.PAK, ETC.PAK and ADV.PAK
// whose pictures show what they are (frame, gradient, label), and under
// expected/ the pictures a conversion must give, worked out from what was
// placed in the archives.
//
//   make_samples [--set a|b|sharing|large|noisy] OUTDIR
//
// expected/TAG.txt has one line "NAME WIDTH HEIGHT" per output number, in
// order; expected/NAME.raw holds the 512 palette bytes followed by the
// WIDTH x HEIGHT pixel indices, top row first. expected/repack.txt has one
// line per picture, "NAME X Y VALUE applied" or "NAME X Y VALUE refused
// TEXT": the edit the repack tests make to it (pixel (X, Y) set to VALUE)
// and what the repack must do with it, TEXT being part of its reason.
// expected/edits.txt has the edit of each picture in the forms image editors
// save (edit_forms.hpp).

#include <cstdio>
#include <exception>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "art.hpp"
#include "edit_forms.hpp"
#include "samples.hpp"

namespace samples {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIndexValues = 1402;  // 5,608 bytes
constexpr int kAdvTable = 418, kEtcTable = 1231, kOpTable = 1325;
constexpr std::size_t kEntryBufSize = 0xD4000;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void write_file(const fs::path& path, const Bytes& bytes) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.string().c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot create " + path.string());
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    throw std::runtime_error("cannot write " + path.string());
  }
  if (std::fclose(f.release()) != 0) throw std::runtime_error("cannot write " + path.string());
}

// Lays the entries end to end behind some junk (so that entry 0 does not
// start at 0) and before some more (bytes after the last entry are never
// read); fills the archive's table of the index.
Bytes assemble(const ArchiveModel& m, Bytes& index, int table_start, std::uint32_t seed) {
  Bytes file = junk(7 + seed % 13, seed);
  for (std::size_t j = 0; j < m.entries.size(); ++j) {
    if (m.entries[j].size() > kEntryBufSize) throw std::logic_error(m.tag + " entry too large");
    put_u32(index, 4 * (static_cast<std::size_t>(table_start) + j), static_cast<std::uint32_t>(file.size()));
    append(file, m.entries[j]);
  }
  put_u32(index, 4 * (static_cast<std::size_t>(table_start) + m.entries.size()), static_cast<std::uint32_t>(file.size()));
  for (const auto& [value, offset] : m.offset_overrides) {
    put_u32(index, 4 * static_cast<std::size_t>(table_start + value), offset);
  }
  append(file, junk(64, seed + 1));
  return file;
}

void write_expected(const fs::path& dir, const ArchiveModel& m) {
  std::string list;
  for (const Expected& e : m.pictures) {
    list += e.name + " " + std::to_string(e.width) + " " + std::to_string(e.height) + "\n";
    Bytes raw = e.palette;
    append(raw, e.pixels);
    write_file(dir / (e.name + ".raw"), raw);
  }
  write_file(dir / (m.tag + ".txt"), Bytes(list.begin(), list.end()));
}

// Another value than pixel `at` has, of another colour: an edit is read by
// its colours, so an index of the same colour would change nothing.
int another_value(const Expected& e, std::size_t at) {
  const int v = e.pixels.empty() ? 0 : e.pixels[at];
  const auto word = [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    return e.palette.size() < 2 * k + 2 ? 0 : (e.palette[2 * k] | e.palette[2 * k + 1] << 8) & 0x7FFF;
  };
  int value = v % 250 + 1;
  for (int tries = 0; tries < 250 && word(value) == word(v); ++tries) value = value % 250 + 1;
  return value;
}

// The repack edit of each picture: unless set by hand, a pixel whose byte no
// other pixel of the archive shows (nor a palette takes) gets another
// value, which the repack must apply; a picture whose every pixel shares
// its byte with other pixels of the same picture only (overlapping sprite
// rectangles), and one with nothing in it, whose pixel lies outside every
// rectangle, are ADV composites, which the repack rebuilds: it must apply
// theirs too.
std::string repack_hints(const ArchiveModel& m) {
  ByteUse shown;
  for (const Expected& e : m.pictures) {
    for (std::size_t i = 0; i < e.origins.size(); ++i) {
      if (e.pixels[i] != 0 && e.origins[i] != 0) shown.add(e.origins[i], 1);
    }
    if (e.palette_origin != 0) {
      for (std::size_t k = 0; k < kPaletteBytes; ++k) shown.add(e.palette_origin + k, 2);
    }
  }
  std::string out;
  for (const Expected& e : m.pictures) {
    Hint h = e.hint;
    if (h.set && h.value < 0) {
      // Another value than the pixel has.
      h.value = another_value(e, static_cast<std::size_t>(h.y) * static_cast<std::size_t>(e.width) + static_cast<std::size_t>(h.x));
    }
    if (!h.set) {
      if (e.origins.size() != e.pixels.size()) throw std::logic_error(e.name + ": no origins for its hint");
      std::size_t at = e.pixels.size();
      for (std::size_t i = 0; i < e.pixels.size() && at == e.pixels.size(); ++i) {
        if (e.pixels[i] != 0 && e.origins[i] != 0 && shown[e.origins[i]] == 1) at = i;
      }
      // A picture whose pixels all share their bytes (overlapping sprite
      // rectangles) or that shows nothing is an ADV composite, which the
      // repack rebuilds: its edit is applied all the same.
      h.applied = true;
      if (at == e.pixels.size()) {
        for (std::size_t i = 0; i < e.pixels.size() && at == e.pixels.size(); ++i) {
          if (e.pixels[i] != 0 && e.origins[i] != 0) at = i;
        }
        if (at < e.pixels.size()) {
          const Origin o = e.origins[at];
          const auto inside = std::count(e.origins.begin(), e.origins.end(), o);
          if (inside != shown[o]) throw std::logic_error(e.name + ": shares bytes with other pictures; set its hint by hand");
          h.text = "other pixels";
        } else {
          at = 0;
          h.text = "outside every sprite rectangle";
        }
      }
      h.x = static_cast<int>(at % static_cast<std::size_t>(e.width));
      h.y = static_cast<int>(at / static_cast<std::size_t>(e.width));
      h.value = another_value(e, at);
    }
    out += e.name + " " + std::to_string(h.x) + " " + std::to_string(h.y) + " " + std::to_string(h.value) +
           (h.applied ? " applied" : " refused " + h.text) + "\n";
  }
  return out;
}

int usage(std::FILE* to, int status) {
  std::fputs("usage: make_samples [--set a|b|sharing|large|noisy] OUTDIR\n"
             "Writes INDEX.PAK, OP.PAK, ETC.PAK, ADV.PAK and expected/ into OUTDIR.\n",
             to);
  return status;
}

}  // namespace

}  // namespace samples

int main(int argc, char** argv) {
  using namespace samples;
  Set set = Set::a;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return usage(stdout, 0);
    if (arg == "--set" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v == "a") {
        set = Set::a;
      } else if (v == "b") {
        set = Set::b;
      } else if (v == "sharing") {
        set = Set::sharing;
      } else if (v == "large") {
        set = Set::large;
      } else if (v == "noisy") {
        set = Set::noisy;
      } else {
        return usage(stderr, 1);
      }
    } else if (out.empty() && !arg.empty() && arg[0] != '-') {
      out = arg;
    } else {
      return usage(stderr, 1);
    }
  }
  if (out.empty()) return usage(stderr, 1);
  if (set == Set::noisy) set_finish(Finish::grain);
  try {
    const fs::path dir(out);
    fs::create_directories(dir / "expected");
    Bytes index(kIndexValues * 4);
    for (std::size_t v = 0; v < 418; ++v) put_u32(index, 4 * v, mix(static_cast<std::uint32_t>(v)));
    struct Output {
      ArchiveModel model;
      int table;
      const char* file;
    };
    Output archives[] = {{make_op(set), kOpTable, "OP.PAK"}, {make_etc(set), kEtcTable, "ETC.PAK"},
                    {make_adv(set), kAdvTable, "ADV.PAK"}};
    std::uint32_t seed = 11;
    std::string hints, forms;
    for (Output& p : archives) {
      write_file(dir / p.file, assemble(p.model, index, p.table, seed += 17));
      write_expected(dir / "expected", p.model);
      hints += repack_hints(p.model);
      forms += edit_forms(p.model);
      std::printf("%-8s %3zu entries, %4zu pictures\n", p.file, p.model.entries.size(), p.model.pictures.size());
    }
    write_file(dir / "expected" / "repack.txt", Bytes(hints.begin(), hints.end()));
    write_file(dir / "expected" / "edits.txt", Bytes(forms.begin(), forms.end()));
    if (index.size() != 5608) throw std::logic_error("the index must be 5,608 bytes");
    write_file(dir / "INDEX.PAK", index);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}

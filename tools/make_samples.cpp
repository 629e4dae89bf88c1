// make_samples: writes a synthetic INDEX.PAK, OP.PAK, ETC.PAK and ADV.PAK
// whose pictures show what they are (frame, gradient, label), and under
// expected/ the pictures a conversion must give, worked out from what was
// placed in the archives.
//
//   make_samples [--set a|b] OUTDIR
//
// expected/TAG.txt has one line "NAME WIDTH HEIGHT" per output number, in
// order; expected/NAME.raw holds the 512 palette bytes followed by the
// WIDTH x HEIGHT pixel indices, top row first.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "art.hpp"
#include "samples.hpp"

namespace samples {

void ArchiveModel::expect(int width, int height, Bytes palette, Bytes pixels) {
  if (palette.size() != kPaletteBytes) throw std::logic_error("a palette is 512 bytes");
  if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::logic_error("pixel count does not match the size");
  }
  pictures.push_back({picture_name(tag, static_cast<int>(pictures.size())), width, height, std::move(palette),
                      std::move(pixels)});
}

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

int usage(std::FILE* to, int status) {
  std::fputs("usage: make_samples [--set a|b] OUTDIR\n"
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
    for (Output& p : archives) {
      write_file(dir / p.file, assemble(p.model, index, p.table, seed += 17));
      write_expected(dir / "expected", p.model);
      std::printf("%-8s %3zu entries, %4zu pictures\n", p.file, p.model.entries.size(), p.model.pictures.size());
    }
    if (index.size() != 5608) throw std::logic_error("the index must be 5,608 bytes");
    write_file(dir / "INDEX.PAK", index);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}

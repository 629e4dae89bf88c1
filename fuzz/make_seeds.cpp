// Writes seed inputs for the fuzz targets from one sample set (INDEX.PAK
// with OP.PAK, ETC.PAK and ADV.PAK, as the sample maker writes them):
//   OUT/flagrun/  packed sheets found in the entries, with destination sizes
//                 of the sheet buffer and of the exact decoded length
//   OUT/convert/  entries of every layout, one input each
//   OUT/run/      small whole sets: the index rewritten for an archive that
//                 holds a few entries of every layout and nothing else
//   OUT/readers/  pictures of the set as the program writes them, BMP and PNG
//   OUT/entry/    entries of every layout with the entries around them from
//                 the set (NAME_PREFIX names it: a, b or sharing), and the
//                 edit the set's expected/repack.txt gives their first
//                 picture, paletted and in true colour
// Usage: pak2bmp_fuzz_seeds SAMPLE_DIR OUT_DIR [NAME_PREFIX]
//
// With --hand OUT_DIR it writes instead the few small inputs built here by
// hand that make up the start of the corpus kept with the sources.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_sink.hpp"
#include "base/fields.hpp"
#include "base/archive.hpp"
#include "convert/drawing.hpp"
#include "convert/index.hpp"
#include "convert/schedule.hpp"
#include "convert/workspace.hpp"
#include "imaging/bmp.hpp"
#include "imaging/picture.hpp"
#include "imaging/png.hpp"
#include "support/image_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pak2bmp;
using Buf = std::vector<std::uint8_t>;

// Largest seed written; larger ones slow the fuzzer more than they help.
constexpr std::size_t kMaxSeed = 512 * 1024;
// Largest entry of a seed of the single-entry target.
constexpr std::size_t kMaxEntrySeed = 64 * 1024;

struct SampleArchive {
  const char* name;
  int selector;  // archive number in the convert and run inputs
  int table_start;
  int entries;
  std::vector<int> picks;  // entries of every layout (ADV: filled from kinds)
};

Buf read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Buf& b) {
  if (b.size() > kMaxSeed) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void put(Buf& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t value(const Buf& index, int v) { return le32(Bytes(index), 4 * std::uint64_t(v)).value_or(0); }

Buf entry_of(const Buf& index, const Buf& pak, int table_start, int j) {
  const std::uint32_t a = value(index, table_start + j), b = value(index, table_start + j + 1);
  if (b <= a || a >= pak.size()) return {};
  const std::size_t end = std::min<std::size_t>({b, pak.size(), std::size_t{a} + kEntryBufSize});
  return Buf(pak.begin() + a, pak.begin() + static_cast<std::ptrdiff_t>(end));
}

void flagrun_seeds(const fs::path& dir, const std::string& name, const Buf& entry, std::uint64_t at) {
  if (at + 4 > entry.size()) return;
  const Bytes packed = Bytes(entry).subspan(at);
  const std::uint32_t n = le24(packed, 0).value_or(0);
  for (std::uint32_t room : {std::uint32_t(kSheetBufSize), n}) {
    Buf seed;
    put(seed, room, 3);
    seed.insert(seed.end(), packed.begin(), packed.end());
    write_file(dir / (name + "-" + std::to_string(room)), seed);
  }
}

// A packed sheet of n bytes whose output byte i is (i * 7) & 0xFF, coded with
// one literal per group of eight: a control byte 80, the literal, and seven
// repeats, so that the stream stays an eighth of the output plus as much.
Buf pack_pattern(std::uint32_t n) {
  Buf b;
  put(b, n, 3);
  put(b, 0, 1);
  for (std::uint32_t i = 0; i < n; i += 8) {
    b.push_back(0x80);
    b.push_back(static_cast<std::uint8_t>((i * 7) & 0xFF));
  }
  return b;
}

Buf convert_head(int selector, int j, int copies) {
  Buf b;
  put(b, static_cast<std::uint32_t>(selector), 1);
  put(b, static_cast<std::uint32_t>(j), 2);
  put(b, static_cast<std::uint32_t>(copies - 1), 1);
  put(b, 0, 4);
  put(b, 0, 4);
  return b;
}

void append(Buf& to, const Buf& from) { to.insert(to.end(), from.begin(), from.end()); }

// The first picture of each entry as the program converts the archive: its
// output number and width, by entry.
struct FirstPicture {
  int number = -1;
  std::int32_t width = 0;
};

class FirstPictures final : public Sink {
 public:
  explicit FirstPictures(int entries) : by_entry(static_cast<std::size_t>(entries)) {}
  void countdown(int, int) override {}
  void save(const Picture& picture, const PictureInfo& info) override {
    FirstPicture& f = by_entry[static_cast<std::size_t>(info.entry)];
    if (f.number < 0) f = {info.number, picture.width};
  }
  void refuse(const Refusal&) override {}
  void warn(int, const Fault&) override {}
  std::vector<FirstPicture> by_entry;
};

std::vector<FirstPicture> first_pictures(const Schedule& schedule, const Buf& index, const Buf& pak) {
  Workspace ws;
  std::copy_n(index.begin(), std::min(index.size(), ws.index_table.size()), ws.index_table.begin());
  ws.index_len = std::min(index.size(), ws.index_table.size());
  ws.pak = std::make_unique<MemoryArchive>(pak);
  FirstPictures sink(schedule.entries);
  convert(ws, sink, schedule);
  return sink.by_entry;
}

// The set's repack edits: picture name to the pixel and the value.
struct Hint {
  int x = 0, y = 0, value = 0;
};

std::map<std::string, Hint> read_hints(const fs::path& file) {
  std::map<std::string, Hint> hints;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    Hint h;
    if (fields >> name >> h.x >> h.y >> h.value) hints[name] = h;
  }
  return hints;
}

std::string hex_name(const std::string& tag, int number) {
  static const char digits[] = "0123456789ABCDEF";
  std::string n = tag;
  for (int shift = 8; shift >= 0; shift -= 4) n += digits[(number >> shift) & 15];
  return n + ".BMP";
}

// A BMP or PNG as the program writes it.
struct BufSink final : ByteSink {
  Buf bytes;
  bool write(Bytes b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return true;
  }
};

void picture_seeds(const fs::path& dir, const std::string& name, const Picture& picture) {
  BufSink bmp;
  if (write_bmp(bmp, picture)) write_file(dir / (name + ".bmp"), bmp.bytes);
  for (const bool transparent : {false, true}) {
    BufSink png;
    if (write_png(png, picture, transparent)) write_file(dir / (name + (transparent ? "-t" : "") + ".png"), png.bytes);
  }
}

// Edited pictures of the kinds image editors write, small.
void reader_hand_seeds(const fs::path& dir) {
  using test::BmpLayout;
  std::vector<Rgba> palette;
  for (int i = 0; i < 16; ++i) palette.push_back({static_cast<std::uint8_t>(i * 16), 40, static_cast<std::uint8_t>(255 - i), 255});
  std::vector<std::uint8_t> indices;
  std::vector<Rgba> colours;
  for (int i = 0; i < 7 * 5; ++i) {
    indices.push_back(static_cast<std::uint8_t>(i % 16));
    colours.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 3), 9, static_cast<std::uint8_t>(i % 2 ? 0 : 255)});
  }
  const auto bmp = [&](const char* name, std::uint32_t header, bool top_down, std::uint16_t bits, std::uint32_t compression,
                       std::vector<std::uint32_t> masks) {
    BmpLayout s;
    s.header_size = header;
    s.width = 7;
    s.height = 5;
    s.top_down = top_down;
    s.bits = bits;
    s.compression = compression;
    if (bits <= 8) {
      const std::size_t n = std::size_t{1} << bits < 16 ? std::size_t{1} << bits : 16;
      s.palette.assign(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(n));
      s.colours_used = static_cast<std::uint32_t>(n);
      for (const auto v : indices) s.indices.push_back(static_cast<std::uint8_t>(v % n));
    } else {
      s.colours = colours;
    }
    s.mask_count = static_cast<int>(masks.size());
    for (std::size_t i = 0; i < masks.size(); ++i) s.masks[i] = masks[i];
    write_file(dir / name, test::bmp_file(s));
  };
  bmp("p8-40-bottom-up.bmp", 40, false, 8, 0, {});
  bmp("p8-124-top-down.bmp", 124, true, 8, 0, {});
  bmp("p4-52.bmp", 52, false, 4, 0, {});
  bmp("p1-108.bmp", 108, true, 1, 0, {});
  bmp("rgb24.bmp", 40, false, 24, 0, {});
  bmp("rgb32.bmp", 40, false, 32, 0, {});
  bmp("rgb32-masks-40.bmp", 40, true, 32, 3, {0xFF0000, 0xFF00, 0xFF});
  bmp("rgba32-v5.bmp", 124, false, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000});
  bmp("p8-rle8-40.bmp", 40, false, 8, 1, {});
  bmp("p8-rle8-v5.bmp", 124, false, 8, 1, {});
  bmp("p4-rle4-40.bmp", 40, false, 4, 2, {});
  bmp("p4-core.bmp", 12, false, 4, 0, {});
  bmp("rgb24-core.bmp", 12, false, 24, 0, {});
  bmp("rgb16-555.bmp", 40, false, 16, 0, {});
  bmp("rgb16-565-40.bmp", 40, true, 16, 3, {0xF800, 0x7E0, 0x1F});
  bmp("rgba16-v5-1555.bmp", 124, false, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8000});
  bmp("rgba32-v4-10bit.bmp", 108, false, 32, 3, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000});
  // A run-length stream with every code: runs, a move, a row ended early,
  // pixels one by one (an odd count, padded) and the end mark.
  {
    BmpLayout s;
    s.width = 7;
    s.height = 5;
    s.bits = 8;
    s.compression = 1;
    s.palette.assign(palette.begin(), palette.end());
    s.colours_used = 16;
    s.rle = {3, 4, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 0, 7, 5, 0, 1};
    write_file(dir / "p8-rle8-codes.bmp", test::bmp_file(s));
    s.bits = 4;
    s.compression = 2;
    s.rle = {2, 0x45, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 2, 1, 1, 0, 1};
    write_file(dir / "p4-rle4-codes.bmp", test::bmp_file(s));
  }
#ifdef PAK2BMP_HAVE_PNG
  using test::PngLayout;
  const auto png = [&](const char* name, int type, int depth, bool trns, bool interlaced) {
    PngLayout s;
    s.width = 7;
    s.height = 5;
    s.colour_type = type;
    s.bit_depth = depth;
    s.interlaced = interlaced;
    const int spp = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
    const unsigned top = depth == 16 ? 65535u : (1u << depth) - 1;
    const unsigned entries = type == 3 ? std::min(top + 1, 16u) : top + 1;
    s.rows.resize(5);
    for (std::uint32_t y = 0; y < 5; ++y) {
      for (std::uint32_t x = 0; x < 7 * static_cast<std::uint32_t>(spp); ++x) {
        s.rows[y].push_back(static_cast<std::uint16_t>((x * 37 + y * 11) % entries));
      }
    }
    if (type == 3) s.palette.assign(palette.begin(), palette.begin() + entries);
    if (trns) {
      if (type == 3) s.trns = {0, 128};
      if (type == 0) s.trns = {0, 3};
      if (type == 2) s.trns = {0, 3, 0, 40, 0, 9};
    }
    write_file(dir / name, test::png_file(s));
  };
  png("palette8-trns.png", 3, 8, true, false);
  png("palette2.png", 3, 2, false, false);
  png("palette4-interlaced.png", 3, 4, false, true);
  png("grey1.png", 0, 1, false, false);
  png("grey16-trns.png", 0, 16, true, false);
  png("grey-alpha8.png", 4, 8, false, false);
  png("rgb16-trns.png", 2, 16, true, false);
  png("rgb8-interlaced.png", 2, 8, false, true);
  png("rgba8.png", 6, 8, false, false);
  png("rgba16.png", 6, 16, false, false);
  // Files made to cost more than their picture: the compressed stream going
  // on after the last row, and text that inflates to far more than the file
  // before the image data; an interlaced picture too small for most passes.
  {
    PngLayout s;
    s.width = 9;
    s.height = 3;
    s.rows.assign(3, std::vector<std::uint16_t>(9, 1));
    s.palette.assign(palette.begin(), palette.begin() + 2);
    PngLayout bomb = s;
    bomb.zeros_after_rows = 4u << 20;
    bomb.idat_bytes = 1024;
    write_file(dir / "zeros-after-the-rows.png", test::png_file(bomb));
    PngLayout text = s;
    for (int i = 0; i < 3; ++i) text.chunks_before_data.push_back({"zTXt", test::ztxt_data("Comment", 1u << 20)});
    text.chunks_before_data.push_back({"iCCP", test::ztxt_data("icc", 1u << 16)});
    text.chunks_before_data.push_back({"prVt", std::vector<std::uint8_t>(40, 7)});
    write_file(dir / "text-before-the-data.png", test::png_file(text));
    PngLayout small = s;
    small.width = 2;
    small.height = 1;
    small.rows = {{0, 1}};
    small.interlaced = true;
    write_file(dir / "interlaced-2x1.png", test::png_file(small));
  }
#endif
  // A BMP whose pixel data offset points into its palette.
  {
    BmpLayout s;
    s.width = 4;
    s.height = 2;
    s.palette.assign(palette.begin(), palette.begin() + 4);
    s.colours_used = 4;
    s.indices = {0, 1, 2, 3, 3, 2, 1, 0};
    Buf b = test::bmp_file(s);
    b[10] = static_cast<std::uint8_t>(b[10] - 8);
    write_file(dir / "pixels-in-the-palette.bmp", b);
  }
}

int hand_seeds(const fs::path& out) {
  for (const char* d : {"flagrun", "convert", "run", "readers"}) fs::create_directories(out / d);
  reader_hand_seeds(out / "readers");
  // The decoder's worked example (0A 00 00 00 20 7F C0 01 02 gives ten
  // bytes), with room for exactly ten, for nine, and for none.
  const Buf example = {0x0A, 0x00, 0x00, 0x00, 0x20, 0x7F, 0xC0, 0x01, 0x02};
  for (std::uint32_t room : {10u, 9u, 0u}) {
    Buf seed;
    put(seed, room, 3);
    append(seed, example);
    write_file(out / "flagrun" / ("example-room-" + std::to_string(room)), seed);
  }
  {
    Buf seed;  // the example cut after its first literal
    put(seed, 10, 3);
    seed.insert(seed.end(), example.begin(), example.begin() + 6);
    write_file(out / "flagrun" / "example-cut", seed);
  }

  // OP entry 21: one 160 x 120 image block named by slot 0 (offset 4).
  Buf op = convert_head(0, 21, 1);
  put(op, 4, 4);
  put(op, 0, 12);
  for (int i = 0; i < 160 * 120; ++i) op.push_back(static_cast<std::uint8_t>(i % 251));
  put(op, 0, 8);
  for (int i = 0; i < 256; ++i) put(op, static_cast<std::uint32_t>(i * 129), 2);
  write_file(out / "convert" / "op-21-block", op);

  // ADV composite entry: one record (3, 5) 10 x 20 from (0, 0) of a
  // 256 x 20 sheet that follows the record.
  Buf comp = convert_head(2, 5, 1);
  const Buf sheet20 = pack_pattern(532 + 256 * 20);
  put(comp, 0, 4);
  put(comp, 30, 3);
  put(comp, 0, 1);
  put(comp, 2, 1);  // kind: composite
  put(comp, 0, 1);
  put(comp, 1, 1);  // one record
  put(comp, 0, 3);
  for (std::uint32_t v : {3u, 5u, 10u, 20u, 0u, 0u}) put(comp, v, 1);
  put(comp, 0, 10);
  append(comp, sheet20);
  write_file(out / "convert" / "adv-5-composite", comp);

  // ADV two-half entries 792 and 793 (two copies): the left sheet at byte 8,
  // the right one after it; 793 keeps 792's palette.
  Buf two = convert_head(2, 792, 2);
  const Buf sheet240 = pack_pattern(532 + 256 * 240);
  put(two, 0, 4);
  put(two, static_cast<std::uint32_t>(8 + sheet240.size()), 3);
  put(two, 0, 1);
  append(two, sheet240);
  append(two, sheet240);
  write_file(out / "convert" / "adv-792-two-half", two);

  // ETC entry 48: a packed 320 x 240 picture at byte 4.
  Buf etc = convert_head(1, 48, 1);
  put(etc, 0, 4);
  append(etc, pack_pattern(532 + 320 * 240));
  write_file(out / "convert" / "etc-48-packed", etc);

  // The whole run on OP with entry 21 as above and every other entry empty.
  Buf index(kIndexSize);
  const std::size_t op_entry = op.size() - 12;
  for (int k = 22; k <= kOpSchedule.entries; ++k) {
    for (int i = 0; i < 4; ++i) index[4 * (kOpSchedule.table_start + k) + i] = static_cast<std::uint8_t>(op_entry >> (8 * i));
  }
  Buf run;
  put(run, 0, 1);
  put(run, static_cast<std::uint32_t>(kIndexSize), 2);
  append(run, index);
  run.insert(run.end(), op.begin() + 12, op.end());
  write_file(out / "run" / "op-21-block", run);
  // The same index cut short, and an index with no archive behind it.
  Buf short_index(run.begin(), run.begin() + 3);
  short_index[1] = 0x10;
  short_index[2] = 0x00;
  short_index.insert(short_index.end(), index.begin(), index.begin() + 16);
  write_file(out / "run" / "short-index", short_index);
  // The whole run with the system against it (byte 0: bits 2-4 the case,
  // bits 5-7 its figure): standard output full after 48 bytes, a folder where
  // entry 21's picture (OP004) goes, a FIFO as the archive, a stale
  // temporary in the output folder.
  const struct {
    const char* name;
    std::uint8_t first;
  } hostile[] = {{"op-21-block-stdout-full", 4 << 2 | 2 << 5},
                 {"op-21-block-folder-in-the-way", 5 << 2 | 4 << 5},
                 {"op-21-block-fifo", 6 << 2},
                 {"op-21-block-stale-temporary", 7 << 2}};
  for (const auto& h : hostile) {
    Buf b = run;
    b[0] = h.first;
    write_file(out / "run" / h.name, b);
  }
  std::printf("hand-built inputs written\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hand") return hand_seeds(argv[2]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: pak2bmp_fuzz_seeds SAMPLE_DIR OUT_DIR [NAME_PREFIX]\n");
    return 1;
  }
  const fs::path samples(argv[1]), out(argv[2]);
  const std::string set = argc > 3 ? argv[3] : "";
  const std::string prefix = set.empty() ? "" : set + "-";
  // The set as the entry target numbers them.
  const int set_number = set == "b" ? 1 : set == "sharing" ? 2 : 0;
  for (const char* d : {"flagrun", "convert", "run", "readers", "entry"}) fs::create_directories(out / d);
  const std::map<std::string, Hint> hints = read_hints(samples / "expected" / "repack.txt");

  Buf index = read_file(samples / "INDEX.PAK");
  index.resize(kIndexSize);
  std::vector<SampleArchive> archives = {
      {"OP", 0, kOpSchedule.table_start, kOpSchedule.entries, {1, 2, 3, 6, 13, 14, 16, 21, 24, 51, 73, 75}},
      {"ETC", 1, kEtcSchedule.table_start, kEtcSchedule.entries, {2, 47, 48, 55, 59, 85, 86}},
      {"ADV", 2, kAdvSchedule.table_start, kAdvSchedule.entries, {}},
  };
  int written = 0;
  for (SampleArchive& a : archives) {
    const Buf pak = read_file(samples / (std::string(a.name) + ".PAK"));
    if (pak.empty()) continue;
    if (a.picks.empty()) {
      // The first composite entry (kind byte 2), the first two-half entry,
      // and the pair whose palette carries over (792, 793).
      int composite = -1, two_half = -1;
      for (int j = 0; j < a.entries && (composite < 0 || two_half < 0); ++j) {
        const auto kind = u8_at(Bytes(entry_of(index, pak, a.table_start, j)), 8);
        if (!kind) continue;
        if (*kind == 2 && composite < 0) composite = j;
        if (*kind != 2 && two_half < 0) two_half = j;
      }
      for (int j : {composite, two_half, 792, 793}) {
        if (j >= 0) a.picks.push_back(j);
      }
      // Composites of the kinds the records make: one record, records of
      // width or height 0, a picture rounded up to 512 wide, overlapping
      // records, a source running on into the next sheet row, an ordinary
      // one.
      for (int j : {1, 3, 4, 6, 7, 100}) a.picks.push_back(j);
    }

    // The sharing set's entries whose pictures share bytes: two slots at one
    // block (OP 5, ETC 55, 61), a sheet read behind its end by the next
    // entry (ADV 20, 21), a right sheet named by the left one's offset
    // (ADV 22), quarter sets (ETC 85, 89).
    if (set == "sharing") {
      const std::vector<int> more = std::string(a.name) == "OP"    ? std::vector<int>{5}
                                    : std::string(a.name) == "ETC" ? std::vector<int>{55, 61, 85, 89}
                                                                   : std::vector<int>{20, 21, 22};
      a.picks.insert(a.picks.end(), more.begin(), more.end());
    }
    std::sort(a.picks.begin(), a.picks.end());
    a.picks.erase(std::unique(a.picks.begin(), a.picks.end()), a.picks.end());

    const Schedule& schedule = *schedule_for_tag(a.name);
    const std::vector<FirstPicture> first = first_pictures(schedule, index, pak);
    Buf small_index = index, small_pak;
    for (int j = 0; j <= a.entries; ++j) {
      for (int i = 0; i < 4; ++i) small_index[4 * (a.table_start + j) + i] = 0;
    }
    for (int j : a.picks) {
      const Buf e = entry_of(index, pak, a.table_start, j);
      if (e.empty()) continue;
      const std::string name = prefix + a.name + "-" + std::to_string(j);

      Buf seed;
      put(seed, static_cast<std::uint32_t>(a.selector), 1);
      put(seed, static_cast<std::uint32_t>(j), 2);
      put(seed, 0, 1);
      put(seed, 0, 4);
      put(seed, 0, 4);
      seed.insert(seed.end(), e.begin(), e.end());
      write_file(out / "convert" / name, seed);
      ++written;

      // The entry alone, or with the entry it rests on from the set (the
      // one before 793 gives its palette, ADV 21 of the sharing set reads
      // behind its sheet into what 20 left) or the one that rests on it
      // (792, and 20), its first picture edited as the set's repack hint
      // says: paletted, and in true colour. Entries of more than 64 KiB are
      // left to the fuzzer (one costs milliseconds).
      const FirstPicture& f = first[static_cast<std::size_t>(j)];
      const auto hint = hints.find(hex_name(a.name, f.number));
      const bool adv = std::string(a.name) == "ADV";
      if (f.number >= 0 && hint != hints.end() && e.size() <= kMaxEntrySeed) {
        const bool before = adv && (j == 793 || (j == 21 && set == "sharing"));
        const bool after = adv && (j == 792 || (j == 20 && set == "sharing"));
        for (const bool true_colour : {false, true}) {
          Buf edit;
          put(edit, static_cast<std::uint32_t>(a.selector), 1);
          put(edit, static_cast<std::uint32_t>(j), 2);
          put(edit, (before ? 1u : 0u) | (after ? 4u : 0u) | static_cast<std::uint32_t>(set_number) << 3 | (true_colour ? 1u << 5 : 0u), 1);
          put(edit, 0, 1);  // the first picture
          put(edit, 1, 1);  // one change, a palette of 256
          put(edit, 0, 1);  // a run of one pixel set to the hint's value
          put(edit, static_cast<std::uint32_t>(hint->second.y * f.width + hint->second.x), 3);
          put(edit, static_cast<std::uint32_t>(hint->second.value), 1);
          put(edit, 0, 2);
          edit.insert(edit.end(), e.begin(), e.end());
          write_file(out / "entry" / (name + (true_colour ? "-true-colour" : "")), edit);
          ++written;
        }
      }

      if (std::string(a.name) == "ETC" && j == 48) flagrun_seeds(out / "flagrun", name, e, 4);
      if (std::string(a.name) == "OP" && j == 21) {
        // Its one 160 x 120 block, named by slot 0, as a written picture.
        const std::uint64_t block = le24(Bytes(e), 0).value_or(0);
        if (has_bytes(Bytes(e), block, 532 + 160 * 120)) {
          const Bytes b = Bytes(e).subspan(block);
          picture_seeds(out / "readers", name, Picture{160, 120, b.subspan(12, 160 * 120), b.subspan(20 + 160 * 120, 512)});
          ++written;
        }
      }
      if (std::string(a.name) == "ADV") {
        if (u8_at(Bytes(e), 8).value_or(2) != 2) flagrun_seeds(out / "flagrun", name + "-left", e, 8);
        flagrun_seeds(out / "flagrun", name + "-sheet", e, le24(Bytes(e), 4).value_or(0));
      }

      // The reduced set for the whole run: entry j at its place in the table,
      // while the archive stays small.
      if (small_pak.size() + e.size() > kMaxSeed / 2) continue;
      const auto at = static_cast<std::uint32_t>(small_pak.size());
      small_pak.insert(small_pak.end(), e.begin(), e.end());
      for (int k = 0; k <= a.entries; ++k) {
        std::uint32_t v = k <= j ? at : static_cast<std::uint32_t>(small_pak.size());
        if (k < j) v = value(small_index, a.table_start + k);
        for (int i = 0; i < 4; ++i) small_index[4 * (a.table_start + k) + i] = static_cast<std::uint8_t>(v >> (8 * i));
      }
    }
    Buf run_seed;
    put(run_seed, static_cast<std::uint32_t>(a.selector), 1);
    put(run_seed, static_cast<std::uint32_t>(kIndexSize), 2);
    run_seed.insert(run_seed.end(), small_index.begin(), small_index.end());
    run_seed.insert(run_seed.end(), small_pak.begin(), small_pak.end());
    write_file(out / "run" / (prefix + a.name), run_seed);
    ++written;
  }
  std::printf("%d seeds written\n", written);
  return written > 0 ? 0 : 1;
}

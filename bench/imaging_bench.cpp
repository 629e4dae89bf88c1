// Benchmarks of the imaging steps, each beside a baseline measured in the same
// run on the same number of bytes:
//   flag-run decoding      vs memcpy of the decoded length (memset as well
//                             for the all-zero sheet)
//   compositing            vs memcpy of the pixels placed (one block for a whole
//                             sheet, one per row for sprite rectangles)
//   writing a BMP file     vs fopen/fwrite/fclose of the same file bytes (and
//                             the same bytes in one write through AtomicFile)
//   writing a BMP to memory vs memcpy of the same file bytes
// Throughput is reported in bytes per second of output; after the table, a
// summary prints each step's throughput as a ratio of its baseline's.
//
//   pak2bmp_bench [--benchmark_repetitions=5] [google benchmark flags]
// The files go to $PAK2BMP_BENCH_DIR, or a fresh folder in the temp folder.
// $PAK2BMP_BENCH_SAMPLES may name a folder with INDEX.PAK and ADV.PAK whose
// packed sheets are then measured as well.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/blit.hpp"
#include "imaging/bmp.hpp"
#include "imaging/flagrun.hpp"
#include "base/fields.hpp"
#include "platform/atomic_file.hpp"
#include "convert/index.hpp"
#include "convert/schedule.hpp"
#include "convert/workspace.hpp"

namespace pak2bmp::bench {
namespace {

using ByteVec = std::vector<std::uint8_t>;

constexpr int kSheetWidth = 256;
constexpr int kSheetHeight = 240;
// 12-byte header, pixels, 8 bytes, 512-byte palette.
constexpr std::size_t kBlockSize = 12 + kSheetWidth * kSheetHeight + 8 + 512;

// The encoder: a byte equal to the last literal costs one clear bit, any
// other byte a set bit and itself. That is the only encoding of a given
// picture, so the packed size follows from the picture alone.
ByteVec encode(const ByteVec& plain) {
  const std::size_t n = plain.size();
  ByteVec out = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), 0};
  std::uint8_t last = 0;
  for (std::size_t i = 0; i < n; i += 8) {
    const std::size_t at = out.size();
    out.push_back(0);
    std::uint8_t control = 0;
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) {
      if (plain[i + k] != last) {
        control |= std::uint8_t(0x80 >> k);
        last = plain[i + k];
        out.push_back(last);
      }
    }
    out[at] = control;
  }
  return out;
}

struct Sheet {
  std::string name;
  ByteVec plain;   // the decoded image block
  ByteVec packed;  // its flag-run coding
  double literal_share = 0;
};

Sheet make_sheet(std::string name, ByteVec plain) {
  Sheet s{std::move(name), std::move(plain), {}, 0};
  s.packed = encode(s.plain);
  s.literal_share = double(s.packed.size() - 4 - (s.plain.size() + 7) / 8) / double(s.plain.size());
  return s;
}

// A block in which each byte differs from the one before with probability p.
ByteVec random_block(double p, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution change(p);
  ByteVec v(kBlockSize);
  std::uint8_t last = 0;
  for (auto& b : v) {
    if (change(rng)) last = std::uint8_t(last + 1 + rng() % 255);
    b = last;
  }
  return v;
}

// Header, pixels from f(x, y), the 8 bytes after them, and a palette of
// distinct colour words.
template <typename Pixel>
ByteVec picture_block(Pixel f) {
  ByteVec v(kBlockSize, 0);
  v[0] = 0;
  v[1] = 1;  // a width of 256, little-endian
  v[2] = kSheetHeight;
  for (int y = 0; y < kSheetHeight; ++y) {
    for (int x = 0; x < kSheetWidth; ++x) v[12 + kSheetWidth * y + x] = f(x, y);
  }
  for (int i = 0; i < 256; ++i) {
    const unsigned word = (i * 37u) & 0x7FFF;
    v[kBlockSize - 512 + 2 * i] = std::uint8_t(word);
    v[kBlockSize - 512 + 2 * i + 1] = std::uint8_t(word >> 8);
  }
  return v;
}

std::vector<Sheet> make_sheets() {
  std::vector<Sheet> sheets;
  sheets.push_back(make_sheet("zero", ByteVec(kBlockSize, 0)));
  sheets.push_back(make_sheet("lit10", random_block(0.10, 1)));
  sheets.push_back(make_sheet("lit50", random_block(0.50, 2)));
  sheets.push_back(make_sheet("lit100", random_block(1.0, 3)));
  // A background: a diagonal gradient in bands four pixels wide.
  sheets.push_back(make_sheet("gradient", picture_block([](int x, int y) {
    return std::uint8_t(32 + ((x + y) / 4) % 64);
  })));
  // A sprite sheet: 4 x 4 cells of 64 x 60 on index 0, each with a frame and
  // a round figure shaded in steps of three pixels, with a little noise.
  std::mt19937 rng(4);
  sheets.push_back(make_sheet("sprites", picture_block([&](int x, int y) {
    const int cx = x % 64, cy = y % 60;
    if (cx == 0 || cx == 63 || cy == 0 || cy == 59) return std::uint8_t(1);
    const int dx = cx - 32, dy = cy - 30;
    if (dx * dx + dy * dy > 26 * 26) return std::uint8_t(0);
    if (rng() % 20 == 0) return std::uint8_t(200 + rng() % 50);
    return std::uint8_t(100 + (cx / 3) + 16 * ((x / 64 + y / 60) % 4));
  })));
  return sheets;
}

// ---------------------------------------------------------------- summary

struct Pair {
  std::string subject;
  std::string baseline;
};
std::vector<Pair> g_pairs;

// The console table as usual, and the throughput of each benchmark kept for
// the summary (the median when repetitions are asked for).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rate[r.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> rate;
};

void print_summary(const SummaryReporter& rep) {
  std::printf("\n%-26s %-22s %12s %12s %7s\n", "step", "baseline", "step MB/s", "base MB/s",
              "ratio");
  for (const Pair& p : g_pairs) {
    const auto a = rep.rate.find(p.subject);
    const auto b = rep.rate.find(p.baseline);
    if (a == rep.rate.end() || b == rep.rate.end()) continue;
    std::printf("%-26s %-22s %12.0f %12.0f %7.3f\n", p.subject.c_str(), p.baseline.c_str(),
                a->second / 1e6, b->second / 1e6, a->second / b->second);
  }
}

template <typename F>
void add(const std::string& name, F f) {
  benchmark::RegisterBenchmark(name.c_str(), f);
}

// ------------------------------------------------------- archive samples

// The packed sheets of an ADV archive as the converter meets them. With $PAK2BMP_BENCH_SAMPLES naming a folder
// with INDEX.PAK and ADV.PAK (the sample maker's output, say), those that
// decode whole are measured together as one more "sheet".
struct SampleSet {
  std::vector<ByteVec> packed;
  std::vector<ByteVec> plain;
  std::size_t bytes = 0;
};

ByteVec read_file(const std::filesystem::path& p) {
  ByteVec v;
  if (std::FILE* f = std::fopen(p.string().c_str(), "rb")) {
    std::uint8_t buf[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + got);
    std::fclose(f);
  }
  return v;
}

SampleSet load_samples(const std::filesystem::path& dir) {
  SampleSet set;
  const ByteVec index = read_file(dir / "INDEX.PAK");
  const ByteVec pak = read_file(dir / "ADV.PAK");
  ByteVec out(kSheetBufSize);
  for (int j = 0; j < kAdvSchedule.entries; ++j) {
    const EntryBounds e = entry_bounds(index, kAdvSchedule, j);
    if (e.backwards() || e.end < e.start + 9 || e.end > pak.size()) continue;
    const ByteVec entry(pak.begin() + e.start, pak.begin() + e.end);
    // The sheet named at bytes 4-6, and for a two-half entry (kind byte 8
    // other than 2) the left half's sheet at byte 8.
    std::vector<std::size_t> at;
    if (const auto off = le24(entry, 4)) at.push_back(*off);
    if (entry[8] != 2) at.push_back(8);
    for (const std::size_t pos : at) {
      if (pos >= entry.size()) continue;
      const ByteVec packed(entry.begin() + std::ptrdiff_t(pos), entry.end());
      const auto r = flagrun_unpack_reference(packed, out);
      if (r.status != UnpackStatus::ok) continue;
      set.packed.emplace_back(packed.begin(), packed.begin() + std::ptrdiff_t(r.consumed));
      set.plain.emplace_back(out.begin(), out.begin() + r.length);
      set.bytes += r.length;
    }
  }
  return set;
}

void register_samples(const SampleSet& set) {
  if (set.packed.empty()) return;
  const SampleSet* p = &set;
  const auto decode = [p](benchmark::State& st, auto fn) {
    ByteVec dst(kSheetBufSize);
    for (auto _ : st) {
      for (const ByteVec& packed : p->packed) {
        auto r = fn(packed, dst);
        benchmark::DoNotOptimize(r);
      }
      benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(p->bytes));
    st.counters["sheets"] = double(p->packed.size());
  };
  add("decode/adv_samples", [decode](benchmark::State& st) { decode(st, flagrun_unpack); });
  add("decode_reference/adv_samples",
      [decode](benchmark::State& st) { decode(st, flagrun_unpack_reference); });
  add("memcpy/adv_samples", [p](benchmark::State& st) {
    ByteVec dst(kSheetBufSize);
    for (auto _ : st) {
      for (const ByteVec& plain : p->plain) {
        std::memcpy(dst.data(), plain.data(), plain.size());
        benchmark::DoNotOptimize(dst.data());
      }
      benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(p->bytes));
  });
  g_pairs.push_back({"decode/adv_samples", "memcpy/adv_samples"});
  g_pairs.push_back({"decode/adv_samples", "decode_reference/adv_samples"});
}

// ---------------------------------------------------------------- decoding

void register_decoding(const std::vector<Sheet>& sheets) {
  for (const Sheet& sheet : sheets) {
    {
      // The fast decoder must give the picture back before it is timed.
      ByteVec check(kSheetBufSize);
      const auto r = flagrun_unpack(sheet.packed, check);
      check.resize(r.length);
      if (r.status != UnpackStatus::ok || check != sheet.plain) {
        std::fprintf(stderr, "decoder gives a different picture for %s\n", sheet.name.c_str());
        std::exit(1);
      }
    }
    const Sheet* s = &sheet;
    const auto decode = [s](benchmark::State& st, auto fn) {
      ByteVec dst(kSheetBufSize);
      for (auto _ : st) {
        auto r = fn(s->packed, dst);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(s->plain.size()));
      st.counters["literals"] = s->literal_share;
      st.counters["packed"] = double(s->packed.size());
    };
    add("decode/" + s->name,
        [decode](benchmark::State& st) { decode(st, flagrun_unpack); });
    add("decode_portable/" + s->name,
        [decode](benchmark::State& st) { decode(st, flagrun_unpack_portable); });
    add("decode_reference/" + s->name,
        [decode](benchmark::State& st) { decode(st, flagrun_unpack_reference); });
    add("memcpy/" + s->name, [s](benchmark::State& st) {
      ByteVec dst(kSheetBufSize);
      for (auto _ : st) {
        std::memcpy(dst.data(), s->plain.data(), s->plain.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(s->plain.size()));
    });
    g_pairs.push_back({"decode/" + s->name, "memcpy/" + s->name});
    g_pairs.push_back({"decode_portable/" + s->name, "memcpy/" + s->name});
    g_pairs.push_back({"decode_reference/" + s->name, "memcpy/" + s->name});
    g_pairs.push_back({"decode/" + s->name, "decode_reference/" + s->name});
  }
  add("memset/zero", [](benchmark::State& st) {
    ByteVec dst(kSheetBufSize);
    for (auto _ : st) {
      std::memset(dst.data(), 0, kBlockSize);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(kBlockSize));
  });
  g_pairs.push_back({"decode/zero", "memset/zero"});
}

// ------------------------------------------------------------- compositing

struct Rect {
  int dx, dy, sx, sy, w, h;
};

void register_compositing(const std::vector<Sheet>& sheets) {
  for (const char* name : {"sprites", "lit50"}) {
    const Sheet* s = nullptr;
    for (const Sheet& sh : sheets) {
      if (sh.name == name) s = &sh;
    }
    const std::string key = std::string("whole/") + name;
    // A sheet placed on the right half of a 512 x 240 picture.
    add("blit/" + key, [s](benchmark::State& st) {
      ByteVec sheet(kSheetBufSize), canvas(kCanvasSize);
      std::memcpy(sheet.data(), s->plain.data(), s->plain.size());
      for (auto _ : st) {
        benchmark::DoNotOptimize(blit_sheet(sheet, canvas, 512, {256, 0, 0, 0, 256, 240}));
        benchmark::ClobberMemory();
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * 256 * 240);
    });
    add("memcpy/" + key, [s](benchmark::State& st) {
      ByteVec sheet(kSheetBufSize), canvas(kCanvasSize);
      std::memcpy(sheet.data(), s->plain.data(), s->plain.size());
      // The copy starts at a 64-byte boundary of the sheet buffer, as the
      // canvas does: copying from byte 12 would land the destination a few
      // bytes past the source modulo 4 KiB wherever the two buffers happen
      // to lie so, a slow case of some CPUs' string copy that says nothing
      // about the compositor.
      for (auto _ : st) {
        std::memcpy(canvas.data(), sheet.data() + 64, 256 * 240);
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * 256 * 240);
    });
    g_pairs.push_back({"blit/" + key, "memcpy/" + key});
  }

  // Many small rectangles, as a sprite set is assembled: 300 of 8 to 48
  // pixels a side, cut from the sprite sheet onto a 320-wide picture.
  static std::vector<Rect> rects;
  std::mt19937 rng(5);
  std::int64_t pixels = 0;
  for (int i = 0; i < 300; ++i) {
    Rect r{};
    r.w = 8 + int(rng() % 41);
    r.h = 8 + int(rng() % 41);
    r.sx = int(rng() % unsigned(kSheetWidth - r.w));
    r.sy = int(rng() % unsigned(kSheetHeight - r.h));
    r.dx = int(rng() % unsigned(320 - r.w));
    r.dy = int(rng() % unsigned(240 - r.h));
    pixels += std::int64_t(r.w) * r.h;
    rects.push_back(r);
  }
  const Sheet* s = nullptr;
  for (const Sheet& sh : sheets) {
    if (sh.name == "sprites") s = &sh;
  }
  add("blit/rects300", [s, pixels](benchmark::State& st) {
    ByteVec sheet(kSheetBufSize), canvas(kCanvasSize);
    std::memcpy(sheet.data(), s->plain.data(), s->plain.size());
    for (auto _ : st) {
      for (const Rect& r : rects) {
        benchmark::DoNotOptimize(blit_sheet(sheet, canvas, 320, {r.dx, r.dy, r.sx, r.sy, r.w, r.h}));
      }
      benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * pixels);
  });
  add("memcpy/rects300", [s, pixels](benchmark::State& st) {
    ByteVec sheet(kSheetBufSize), canvas(kCanvasSize);
    std::memcpy(sheet.data(), s->plain.data(), s->plain.size());
    for (auto _ : st) {
      for (const Rect& r : rects) {
        for (int j = 0; j < r.h; ++j) {
          std::memcpy(canvas.data() + (r.dy + j) * 320 + r.dx,
                      sheet.data() + 12 + (r.sy + j) * 256 + r.sx, std::size_t(r.w));
        }
      }
      benchmark::DoNotOptimize(canvas.data());
      benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * pixels);
  });
  g_pairs.push_back({"blit/rects300", "memcpy/rects300"});
}

// ------------------------------------------------------------------ writing

std::string g_dir;

// A picture of the given size with a sprite-like pattern and its palette.
struct TestPicture {
  ByteVec pixels;
  ByteVec palette;
  Picture pic;
  ByteVec file;  // the whole file as write_bmp makes it
};

class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(ByteVec& v) : v_(v) {}
  bool write(Bytes b) override {
    v_.insert(v_.end(), b.begin(), b.end());
    return true;
  }

 private:
  ByteVec& v_;
};

TestPicture* make_picture(int w, int h) {
  static std::vector<std::unique_ptr<TestPicture>> keep;
  auto t = std::make_unique<TestPicture>();
  t->pixels.resize(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) t->pixels[std::size_t(y) * w + x] = std::uint8_t((x / 3 + y) % 251);
  }
  t->palette.resize(512);
  for (std::size_t i = 0; i < 512; ++i) t->palette[i] = std::uint8_t(i * 7);
  t->pic = Picture{w, h, t->pixels, t->palette};
  VectorSink sink(t->file);
  if (!write_bmp(sink, t->pic)) std::abort();
  keep.push_back(std::move(t));
  return keep.back().get();
}

void register_writing() {
  struct Size {
    int w, h;
  };
  for (const Size sz : {Size{256, 240}, Size{512, 480}}) {
    const TestPicture* t = make_picture(sz.w, sz.h);
    const std::string key = std::to_string(sz.w) + "x" + std::to_string(sz.h);
    const auto bytes = std::int64_t(t->file.size());
    add("write_bmp_file/" + key, [t, key, bytes](benchmark::State& st) {
      const std::string path = g_dir + "/W" + key + ".BMP";
      for (auto _ : st) {
        platform::AtomicFile f(path);
        if (!f.is_open() || !write_bmp(f, t->pic) || !f.commit()) {
          st.SkipWithError("could not write the file");
          break;
        }
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * bytes);
    });
    add("fwrite_file/" + key, [t, key, bytes](benchmark::State& st) {
      const std::string path = g_dir + "/F" + key + ".BMP";
      for (auto _ : st) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
          st.SkipWithError("could not write the file");
          break;
        }
        std::fwrite(t->file.data(), 1, t->file.size(), f);
        std::fclose(f);
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * bytes);
    });
    // The same bytes in one write through the run's temporary-and-rename
    // file: what the atomic replacement costs apart from the writer.
    add("atomic_file/" + key, [t, key, bytes](benchmark::State& st) {
      const std::string path = g_dir + "/A" + key + ".BMP";
      for (auto _ : st) {
        platform::AtomicFile f(path);
        if (!f.is_open() || !f.write(t->file) || !f.commit()) {
          st.SkipWithError("could not write the file");
          break;
        }
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * bytes);
    });
    add("write_bmp_memory/" + key, [t, bytes](benchmark::State& st) {
      ByteVec out;
      out.reserve(t->file.size());
      for (auto _ : st) {
        out.clear();
        VectorSink sink(out);
        benchmark::DoNotOptimize(write_bmp(sink, t->pic));
        benchmark::ClobberMemory();
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * bytes);
    });
    add("memcpy_file/" + key, [t, bytes](benchmark::State& st) {
      ByteVec out(t->file.size());
      for (auto _ : st) {
        std::memcpy(out.data(), t->file.data(), t->file.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      }
      st.SetBytesProcessed(std::int64_t(st.iterations()) * bytes);
    });
    g_pairs.push_back({"write_bmp_file/" + key, "fwrite_file/" + key});
    g_pairs.push_back({"atomic_file/" + key, "fwrite_file/" + key});
    g_pairs.push_back({"write_bmp_file/" + key, "atomic_file/" + key});
    g_pairs.push_back({"write_bmp_memory/" + key, "memcpy_file/" + key});
  }
}

}  // namespace
}  // namespace pak2bmp::bench

int main(int argc, char** argv) {
  namespace b = pak2bmp::bench;
  namespace fs = std::filesystem;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  bool made_dir = false;
  if (const char* d = std::getenv("PAK2BMP_BENCH_DIR")) {
    b::g_dir = d;
  } else {
    b::g_dir = (fs::temp_directory_path() / ("pak2bmp-bench-" + std::to_string(std::random_device{}()))).string();
    made_dir = true;
  }
  std::error_code ec;
  fs::create_directories(b::g_dir, ec);

  static const auto sheets = b::make_sheets();
  std::printf("sheets (decoded %zu bytes):", b::kBlockSize);
  for (const auto& s : sheets) std::printf(" %s %zu packed,", s.name.c_str(), s.packed.size());
  std::printf("\n");
  b::register_decoding(sheets);
  static b::SampleSet samples;
  if (const char* d = std::getenv("PAK2BMP_BENCH_SAMPLES")) {
    samples = b::load_samples(d);
    std::printf("archive samples: %zu packed sheets, %zu bytes decoded\n", samples.packed.size(),
                samples.bytes);
    b::register_samples(samples);
  }
  b::register_compositing(sheets);
  b::register_writing();

  b::SummaryReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  b::print_summary(rep);
  benchmark::Shutdown();
  if (made_dir) fs::remove_all(b::g_dir, ec);
  return 0;
}

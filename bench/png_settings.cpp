// png_settings: the deflate stage of the PNG writer under each candidate
// setting, on the pictures of a sample set (its expected/*.raw): the rows as
// a PNG's image data (a filter byte before each row), filtered as the
// setting says, compressed into a zlib stream, one picture after another on
// one thread, as a writer thread does. Prints, for each setting, the total
// of the compressed streams and the median time of all pictures over the
// repetitions, and both as ratios to the baseline, zlib at level 6 with its
// default strategy and the rows unfiltered (what the writer did before),
// timed in the same run.
//
//   png_settings [--shuffled] SAMPLE_SET_DIR [REPETITIONS [ONLY]]
//
// ONLY: the settings whose name holds it, beside the baseline.
// --shuffled: every picture's indices 1-255 mapped through one fixed
// shuffle first, as pictures whose palette is in no order would be (the
// same colours at other indices): what the filters gain on the sample sets
// comes from their palettes' ramps, and this shows what is left without.
//
// The compressor's state is made for each picture, as the writer makes it
// (zlib: deflateInit2 to deflateEnd; libdeflate: a compressor allocated and
// freed). Built where the program's writer uses libdeflate.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Picture {
  int width = 0, height = 0;
  Bytes pixels;
};

std::vector<Picture> load(const std::string& dir) {
  std::vector<Picture> all;
  for (const char* tag : {"OP", "ETC", "ADV"}) {
    std::ifstream list(dir + "/expected/" + tag + ".txt");
    std::string name;
    Picture p;
    while (list >> name >> p.width >> p.height) {
      std::ifstream raw(dir + "/expected/" + name + ".raw", std::ios::binary);
      Bytes b{std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>()};
      if (b.size() < 512) continue;
      p.pixels.assign(b.begin() + 512, b.end());
      if (p.height > 0) all.push_back(p);
    }
  }
  return all;
}

// PNG filter types, and the ways of choosing one.
enum class Filter {
  none = 0,
  sub = 1,
  up = 2,
  paeth = 4,
  least_sum,         // per row, libpng's heuristic
  picture_entropy,   // per picture, least order-0 entropy of the filtered bytes
  trial,             // per picture, the trial: every candidate at level 1
  trial_checked,     // per picture, the writer's trial: a close win held against level 6
};

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row y filtered with type t (0, 1, 2 or 4) into out (filter byte first).
void filter_row(const Picture& p, std::size_t y, int t, std::uint8_t* out) {
  const auto w = static_cast<std::size_t>(p.width);
  const std::uint8_t* row = p.pixels.data() + y * w;
  const std::uint8_t* prev = y > 0 ? row - w : nullptr;
  out[0] = static_cast<std::uint8_t>(t);
  for (std::size_t x = 0; x < w; ++x) {
    const int a = x > 0 ? row[x - 1] : 0, b = prev ? prev[x] : 0, c = (x > 0 && prev) ? prev[x - 1] : 0;
    const int pred = t == 1 ? a : t == 2 ? b : t == 4 ? paeth(a, b, c) : 0;
    out[1 + x] = static_cast<std::uint8_t>(row[x] - pred);
  }
}

constexpr int kTypes[] = {0, 1, 2, 4};

// libpng's heuristic: the filter whose bytes, taken as signed, sum to the least.
unsigned long signed_sum(const std::uint8_t* f, std::size_t w) {
  unsigned long s = 0;
  for (std::size_t x = 1; x <= w; ++x) s += f[x] < 128 ? f[x] : 256u - f[x];
  return s;
}

int least_entropy_filter(const Picture& p) {
  const auto w = static_cast<std::size_t>(p.width);
  Bytes f(w + 1);
  int best = 0;
  double least = 1e300;
  for (const int t : kTypes) {
    std::vector<double> count(256, 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
      filter_row(p, y, t, f.data());
      for (std::size_t x = 1; x <= w; ++x) ++count[f[x]];
    }
    const double n = static_cast<double>(w) * p.height;
    double bits = 0;
    for (const double c : count) bits -= c > 0 ? c * std::log2(c / n) : 0;
    if (bits < least) {
      least = bits;
      best = t;
    }
  }
  return best;
}

// The trial: every eighth band of 8 rows filtered with none, sub and Paeth,
// each compressed at libdeflate's level 1; the smallest wins. With
// `checked` (the writer's), a filter that wins by less than a quarter is
// held against the unfiltered sample at level 6, as the writer compresses
// a picture it leaves unfiltered.
int trial_filter(const Picture& p, bool checked) {
  const auto w = static_cast<std::size_t>(p.width);
  const auto h = static_cast<std::size_t>(p.height);
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  Bytes sample, out;
  int best = 0;
  std::size_t least = 0, unfiltered = 0;
  auto compressed = [&](libdeflate_compressor* k) {
    out.resize(libdeflate_deflate_compress_bound(k, sample.size()));
    return libdeflate_deflate_compress(k, sample.data(), sample.size(), out.data(), out.size());
  };
  auto fill = [&](int t) {
    sample.clear();
    for (std::size_t y = 0; y < h; ++y) {
      if ((y / 8) % 8 != 0) continue;
      sample.resize(sample.size() + w + 1);
      filter_row(p, y, t, sample.data() + sample.size() - w - 1);
    }
  };
  for (const int t : {0, 1, 4}) {
    fill(t);
    const std::size_t n = compressed(c);
    if (t == 0) unfiltered = n;
    if (t == 0 || n < least) {
      least = n;
      best = t;
    }
  }
  libdeflate_free_compressor(c);
  if (checked && best != 0 && 4 * least >= 3 * unfiltered) {
    libdeflate_compressor* c6 = libdeflate_alloc_compressor(6);
    fill(0);
    if (compressed(c6) <= least) best = 0;
    libdeflate_free_compressor(c6);
  }
  return best;
}

// The picture's image data filtered as `filter` says; `chosen` gets the
// filter type of the whole picture (or -1 where rows differ).
Bytes image_data(const Picture& p, Filter filter, int& chosen) {
  const auto w = static_cast<std::size_t>(p.width);
  const auto h = static_cast<std::size_t>(p.height);
  Bytes out((w + 1) * h);
  int type = -1;
  if (filter == Filter::picture_entropy) type = least_entropy_filter(p);
  if (filter == Filter::trial || filter == Filter::trial_checked) type = trial_filter(p, filter == Filter::trial_checked);
  if (filter <= Filter::paeth) type = static_cast<int>(filter);
  chosen = type;
  Bytes trial(w + 1), best(w + 1);
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* o = out.data() + y * (w + 1);
    if (type >= 0) {
      filter_row(p, y, type, o);
      continue;
    }
    unsigned long least = ~0ul;
    for (const int t : kTypes) {
      filter_row(p, y, t, trial.data());
      const unsigned long c = signed_sum(trial.data(), w);
      if (c < least) {
        least = c;
        best.swap(trial);
      }
    }
    std::copy(best.begin(), best.end(), o);
  }
  return out;
}

std::size_t zlib_compress(const Bytes& in, int level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) std::abort();
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  const std::size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

std::size_t libdeflate_compress(int level, const Bytes& in) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
  const std::size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  if (n == 0) std::abort();
  return n;
}

struct Setting {
  std::string name;
  Filter filter;
  // Compresses one picture's image data, filtered with `chosen` (-1: rows
  // differ); returns the stream's size.
  std::function<std::size_t(const Bytes&, int chosen)> compress;
  bool best_of = false;  // none, sub and Paeth each compressed at level 1, the least kept
};

const char* filter_name(Filter f) {
  switch (f) {
    case Filter::none: return "none";
    case Filter::sub: return "sub";
    case Filter::up: return "up";
    case Filter::paeth: return "Paeth";
    case Filter::least_sum: return "per row, least sum";
    case Filter::picture_entropy: return "picture, least entropy";
    case Filter::trial: return "picture, trial";
    case Filter::trial_checked: return "picture, trial, checked";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  bool shuffled = false;
  if (argc > 1 && std::string(argv[1]) == "--shuffled") {
    shuffled = true;
    ++argv;
    --argc;
  }
  if (argc < 2) {
    std::fputs("usage: png_settings [--shuffled] SAMPLE_SET_DIR [REPETITIONS [ONLY]]\n", stderr);
    return 2;
  }
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  std::vector<Picture> pictures = load(argv[1]);
  if (pictures.empty()) {
    std::fprintf(stderr, "png_settings: no pictures in %s/expected\n", argv[1]);
    return 1;
  }
  if (shuffled) {
    std::uint8_t to[256];
    for (int i = 0; i < 256; ++i) to[i] = static_cast<std::uint8_t>(i);
    std::uint32_t r = 12345;
    for (int i = 255; i > 1; --i) {
      r = r * 1664525u + 1013904223u;
      std::swap(to[i], to[1 + (r >> 8) % static_cast<std::uint32_t>(i)]);
    }
    for (Picture& p : pictures) {
      for (std::uint8_t& v : p.pixels) v = to[v];
    }
  }
  std::size_t raw = 0;
  for (const Picture& p : pictures) raw += p.pixels.size() + static_cast<std::size_t>(p.height);

  auto zlib = [](int level, int strategy) {
    return [=](const Bytes& in, int) { return zlib_compress(in, level, strategy); };
  };
  auto ld = [](int level) { return [=](const Bytes& in, int) { return libdeflate_compress(level, in); }; };
  std::vector<Setting> settings;
  settings.push_back({"zlib 6", Filter::none, zlib(6, Z_DEFAULT_STRATEGY)});  // the baseline
  for (int level : {1, 3, 9}) {
    settings.push_back({"zlib " + std::to_string(level), Filter::none, zlib(level, Z_DEFAULT_STRATEGY)});
  }
  settings.push_back({"zlib 6, filtered strategy", Filter::none, zlib(6, Z_FILTERED)});
  settings.push_back({"zlib 6, Huffman only", Filter::none, zlib(6, Z_HUFFMAN_ONLY)});
  settings.push_back({"zlib 6, run-length", Filter::none, zlib(6, Z_RLE)});
  for (Filter f : {Filter::sub, Filter::up, Filter::paeth, Filter::least_sum}) {
    settings.push_back({"zlib 6", f, zlib(6, Z_DEFAULT_STRATEGY)});
  }
  for (int level : {1, 2, 4, 6, 9, 12}) settings.push_back({"libdeflate " + std::to_string(level), Filter::none, ld(level)});
  for (Filter f : {Filter::sub, Filter::paeth, Filter::least_sum, Filter::picture_entropy, Filter::trial}) {
    for (int level : {1, 6}) settings.push_back({"libdeflate " + std::to_string(level), f, ld(level)});
  }
  // Level 1 where a filter won, 6 where none did: after the trial at level
  // 1, and after the writer's trial (the writer's bytes, but for the chunks).
  for (Filter f : {Filter::trial, Filter::trial_checked}) {
    settings.push_back({f == Filter::trial ? "libdeflate 1 or 6" : "libdeflate 1 or 6 (writer)", f,
                        [](const Bytes& in, int chosen) { return libdeflate_compress(chosen == 0 ? 6 : 1, in); }});
  }
  // The best one filter per picture can do at level 1 (for the record).
  settings.push_back({"libdeflate 1, best of 3", Filter::none, ld(1), true});

  std::printf("%zu pictures%s, %zu bytes of rows (filter bytes included), %d repetitions, medians\n",
              pictures.size(), shuffled ? " (indices shuffled)" : "", raw, reps);
  std::printf("%-28s %-22s %12s %8s %9s %8s %8s\n", "deflate", "filter", "bytes", "of rows", "s", "bytes/b", "s/b");
  double base_s = 0;
  std::size_t base_bytes = 0;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const Setting& s = settings[i];
    // The baseline always runs; the others when their name holds ONLY.
    if (i > 0 && !only.empty() && (s.name + " " + filter_name(s.filter)).find(only) == std::string::npos) continue;
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int r = 0; r < reps; ++r) {
      bytes = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (const Picture& p : pictures) {
        int chosen = 0;
        if (!s.best_of) {
          const Bytes data = image_data(p, s.filter, chosen);
          bytes += s.compress(data, chosen);
          continue;
        }
        std::size_t least = ~std::size_t{0};
        for (Filter f : {Filter::none, Filter::sub, Filter::paeth}) {
          least = std::min(least, s.compress(image_data(p, f, chosen), chosen));
        }
        bytes += least;
      }
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    const double t = times[times.size() / 2];
    if (i == 0) {
      base_s = t;
      base_bytes = bytes;
    }
    std::printf("%-28s %-22s %12zu %8.3f %9.3f %8.3f %8.2f\n", s.name.c_str(), filter_name(s.filter), bytes,
                static_cast<double>(bytes) / static_cast<double>(raw), t,
                static_cast<double>(bytes) / static_cast<double>(base_bytes), t / base_s);
    std::fflush(stdout);
  }
  return 0;
}

// png_settings: the deflate stage of the PNG writer under each candidate
// setting, on the pictures of a sample set (its expected/*.raw): the rows as
// a PNG's image data (a filter byte before each row), filtered as the
// setting says, compressed into a zlib stream, one picture after another on
// one thread, as a writer thread does. Prints, for each setting, the total
// of the compressed streams and the median time of all pictures over the
// repetitions, and both as ratios to the baseline, zlib at level 6 with its
// default strategy and the rows unfiltered, timed in the same run.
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
// freed), except in the rows marked "kept", where one compressor serves
// every picture of the thread.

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

enum class Filter { none, sub, up, paeth, min_sum, entropy, picture_entropy, sampled_entropy, band4, band8, band16, band8_sampled, trial, trial8, trial16, trial8_nsp, trial16_nsp };

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row filtered with filter type t (0-4) into out (filter byte first);
// `prev` is the row above, or zeros for the first.
void filter_row(int t, const std::uint8_t* row, const std::uint8_t* prev, std::size_t w, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(t);
  std::uint8_t* o = out + 1;
  switch (t) {
    case 0: std::copy(row, row + w, o); break;
    case 1:
      o[0] = row[0];
      for (std::size_t x = 1; x < w; ++x) o[x] = static_cast<std::uint8_t>(row[x] - row[x - 1]);
      break;
    case 2:
      for (std::size_t x = 0; x < w; ++x) o[x] = static_cast<std::uint8_t>(row[x] - prev[x]);
      break;
    case 3:
      o[0] = static_cast<std::uint8_t>(row[0] - prev[0] / 2);
      for (std::size_t x = 1; x < w; ++x) o[x] = static_cast<std::uint8_t>(row[x] - (row[x - 1] + prev[x]) / 2);
      break;
    default:
      o[0] = static_cast<std::uint8_t>(row[0] - prev[0]);
      for (std::size_t x = 1; x < w; ++x) o[x] = static_cast<std::uint8_t>(row[x] - paeth(row[x - 1], prev[x], prev[x - 1]));
      break;
  }
}

// libpng's heuristic for choosing a row's filter: the one whose bytes, taken
// as signed, sum to the least.
double min_sum_cost(const std::uint8_t* f, std::size_t w) {
  unsigned long s = 0;
  for (std::size_t x = 1; x <= w; ++x) s += f[x] < 128 ? f[x] : 256u - f[x];
  return static_cast<double>(s);
}

// The bits the row's bytes would take under an order-0 code fitted to the
// row itself: w log2 w - sum of c log2 c over the byte values' counts.
double entropy_cost(const std::uint8_t* f, std::size_t w) {
  static const std::vector<double> c_log_c = [] {
    std::vector<double> t(2049, 0.0);
    for (std::size_t c = 1; c < t.size(); ++c) t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    return t;
  }();
  std::uint16_t count[256] = {};
  for (std::size_t x = 1; x <= w; ++x) ++count[f[x]];
  double bits = c_log_c[w];
  for (const std::uint16_t c : count) bits -= c_log_c[c];
  return bits;
}

Bytes image_data(const Picture& p, Filter filter);

// One filter for the whole picture: the one whose filtered bytes have the
// least order-0 entropy, over every row or over every fourth.
Filter picture_filter(const Picture& p, bool sampled) {
  const auto w = static_cast<std::size_t>(p.width);
  const Bytes zeros(w, 0);
  Bytes trial(w + 1);
  static const std::vector<double> c_log_c = [] {
    std::vector<double> t(1 << 20, 0.0);
    for (std::size_t c = 1; c < t.size(); ++c) t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    return t;
  }();
  const Filter kinds[] = {Filter::none, Filter::sub, Filter::up, Filter::paeth};
  const int types[] = {0, 1, 2, 4};
  double least = 1e300;
  Filter best = Filter::none;
  for (int k = 0; k < 4; ++k) {
    std::vector<std::uint32_t> count(256, 0);
    std::size_t n = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); y += sampled ? 4 : 1) {
      const std::uint8_t* row = p.pixels.data() + y * w;
      filter_row(types[k], row, y > 0 ? row - w : zeros.data(), w, trial.data());
      for (std::size_t x = 1; x <= w; ++x) ++count[trial[x]];
      n += w;
    }
    double bits = n < c_log_c.size() ? c_log_c[n] : 0;
    for (const std::uint32_t c : count) bits -= c_log_c[c];
    if (bits < least) {
      least = bits;
      best = kinds[k];
    }
  }
  return best;
}

// One filter for the whole picture: the one whose filtered bytes, taken in
// bands of `band` rows, have the least order-0 entropy summed over the bands
// (deflate fits its codes to stretches of the data, not to the whole). With
// `every` 2, only every other band is counted.
Filter band_filter(const Picture& p, std::size_t band, std::size_t every) {
  const auto w = static_cast<std::size_t>(p.width);
  const Bytes zeros(w, 0);
  Bytes trial(w + 1);
  static const std::vector<double> c_log_c = [] {
    std::vector<double> t(16 * 512 + 1, 0.0);
    for (std::size_t c = 1; c < t.size(); ++c) t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    return t;
  }();
  const Filter kinds[] = {Filter::none, Filter::sub, Filter::up, Filter::paeth};
  const int types[] = {0, 1, 2, 4};
  double least = 1e300;
  Filter best = Filter::none;
  const auto h = static_cast<std::size_t>(p.height);
  for (int k = 0; k < 4; ++k) {
    double bits = 0;
    for (std::size_t y0 = 0; y0 < h; y0 += band * every) {
      std::uint32_t count[256] = {};
      std::size_t n = 0;
      for (std::size_t y = y0; y < std::min(h, y0 + band); ++y) {
        const std::uint8_t* row = p.pixels.data() + y * w;
        filter_row(types[k], row, y > 0 ? row - w : zeros.data(), w, trial.data());
        for (std::size_t x = 1; x <= w; ++x) ++count[trial[x]];
        n += w;
      }
      bits += c_log_c[n];
      for (const std::uint32_t c : count) bits -= c_log_c[c];
    }
    if (bits < least) {
      least = bits;
      best = kinds[k];
    }
  }
  return best;
}

// One filter for the whole picture: the one whose image data of every
// `step`th band of 8 rows compresses smallest with libdeflate at level 1,
// of none, sub, Paeth and (with `with_up`) up.
Filter trial_filter(const Picture& p, std::size_t step = 4, bool with_up = true) {
  const auto w = static_cast<std::size_t>(p.width);
  const auto h = static_cast<std::size_t>(p.height);
  const Bytes zeros(w, 0);
  Bytes sample;
  static libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  const Filter kinds[] = {Filter::none, Filter::sub, Filter::up, Filter::paeth};
  const int types[] = {0, 1, 2, 4};
  std::size_t least = ~std::size_t{0};
  Filter best = Filter::none;
  Bytes out;
  for (int k = 0; k < 4; ++k) {
    sample.clear();
    if (!with_up && kinds[k] == Filter::up) continue;
    for (std::size_t y0 = 0; y0 < h; y0 += 8 * step) {
      for (std::size_t y = y0; y < std::min(h, y0 + 8); ++y) {
        const std::uint8_t* row = p.pixels.data() + y * w;
        sample.resize(sample.size() + w + 1);
        filter_row(types[k], row, y > 0 ? row - w : zeros.data(), w, sample.data() + sample.size() - w - 1);
      }
    }
    out.resize(libdeflate_deflate_compress_bound(c, sample.size()));
    const std::size_t n = libdeflate_deflate_compress(c, sample.data(), sample.size(), out.data(), out.size());
    if (n < least) {
      least = n;
      best = kinds[k];
    }
  }
  return best;
}

Bytes image_data(const Picture& p, Filter filter) {
  if (filter == Filter::trial) return image_data(p, trial_filter(p));
  if (filter == Filter::trial8) return image_data(p, trial_filter(p, 8));
  if (filter == Filter::trial16) return image_data(p, trial_filter(p, 16));
  if (filter == Filter::trial8_nsp) return image_data(p, trial_filter(p, 8, false));
  if (filter == Filter::trial16_nsp) return image_data(p, trial_filter(p, 16, false));
  if (filter == Filter::band4) return image_data(p, band_filter(p, 4, 1));
  if (filter == Filter::band8) return image_data(p, band_filter(p, 8, 1));
  if (filter == Filter::band16) return image_data(p, band_filter(p, 16, 1));
  if (filter == Filter::band8_sampled) return image_data(p, band_filter(p, 8, 2));
  if (filter == Filter::picture_entropy || filter == Filter::sampled_entropy) {
    return image_data(p, picture_filter(p, filter == Filter::sampled_entropy));
  }
  const auto w = static_cast<std::size_t>(p.width);
  Bytes out((w + 1) * static_cast<std::size_t>(p.height));
  Bytes trial(w + 1), best(w + 1);
  const Bytes zeros(w, 0);
  for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
    const std::uint8_t* row = p.pixels.data() + y * w;
    const std::uint8_t* prev = y > 0 ? row - w : zeros.data();
    std::uint8_t* o = out.data() + y * (w + 1);
    switch (filter) {
      case Filter::none: filter_row(0, row, prev, w, o); break;
      case Filter::sub: filter_row(1, row, prev, w, o); break;
      case Filter::up: filter_row(2, row, prev, w, o); break;
      case Filter::paeth: filter_row(4, row, prev, w, o); break;
      case Filter::picture_entropy:
      case Filter::sampled_entropy:
      case Filter::band4:
      case Filter::band8:
      case Filter::band16:
      case Filter::band8_sampled:
      case Filter::trial:
      case Filter::trial8:
      case Filter::trial16:
      case Filter::trial8_nsp:
      case Filter::trial16_nsp:
      case Filter::min_sum:
      case Filter::entropy: {
        double least = 1e300;
        for (int t = 0; t <= 4; ++t) {
          filter_row(t, row, prev, w, trial.data());
          const double c = filter == Filter::min_sum ? min_sum_cost(trial.data(), w) : entropy_cost(trial.data(), w);
          if (c < least) {
            least = c;
            best.swap(trial);
          }
        }
        std::copy(best.begin(), best.end(), o);
        break;
      }
    }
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

std::size_t libdeflate_compress(libdeflate_compressor* c, const Bytes& in) {
  Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
  const std::size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
  if (n == 0) std::abort();
  return n;
}

struct Setting {
  std::string name;
  Filter filter;
  // Compresses one picture's image data; returns the stream's size.
  std::function<std::size_t(const Bytes&)> compress;
  int best_of = 0;  // > 0: every filter tried at this libdeflate level, the least kept
};

const char* strategy_name(int s) {
  switch (s) {
    case Z_FILTERED: return "filtered";
    case Z_HUFFMAN_ONLY: return "Huffman only";
    case Z_RLE: return "run-length";
    default: return "default";
  }
}

const char* filter_name(Filter f) {
  switch (f) {
    case Filter::none: return "none";
    case Filter::sub: return "sub";
    case Filter::up: return "up";
    case Filter::paeth: return "Paeth";
    case Filter::min_sum: return "per row, least sum";
    case Filter::entropy: return "per row, least entropy";
    case Filter::picture_entropy: return "picture, least entropy";
    case Filter::sampled_entropy: return "picture, sampled";
    case Filter::band4: return "picture, bands of 4";
    case Filter::band8: return "picture, bands of 8";
    case Filter::band16: return "picture, bands of 16";
    case Filter::band8_sampled: return "picture, half the 8s";
    case Filter::trial: return "picture, trial";
    case Filter::trial8: return "picture, trial 1/8";
    case Filter::trial16: return "picture, trial 1/16";
    case Filter::trial8_nsp: return "picture, trial 1/8 nsp";
    case Filter::trial16_nsp: return "picture, trial 1/16 nsp";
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
  std::vector<Picture> pictures = load(argv[1]);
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
  if (pictures.empty()) {
    std::fprintf(stderr, "png_settings: no pictures in %s/expected\n", argv[1]);
    return 1;
  }
  std::size_t raw = 0;
  for (const Picture& p : pictures) raw += p.pixels.size() + static_cast<std::size_t>(p.height);

  std::vector<Setting> settings;
  auto zlib = [](int level, int strategy) {
    return [=](const Bytes& in) { return zlib_compress(in, level, strategy); };
  };
  auto fresh = [](int level) {
    return [=](const Bytes& in) {
      libdeflate_compressor* c = libdeflate_alloc_compressor(level);
      const std::size_t n = libdeflate_compress(c, in);
      libdeflate_free_compressor(c);
      return n;
    };
  };
  settings.push_back({"zlib 6, default", Filter::none, zlib(6, Z_DEFAULT_STRATEGY)});  // the baseline
  for (int level : {1, 3, 4, 9}) {
    settings.push_back({"zlib " + std::to_string(level) + ", default", Filter::none, zlib(level, Z_DEFAULT_STRATEGY)});
  }
  for (int s : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE}) {
    settings.push_back({std::string("zlib 6, ") + strategy_name(s), Filter::none, zlib(6, s)});
  }
  for (Filter f : {Filter::sub, Filter::up, Filter::paeth, Filter::min_sum, Filter::entropy}) {
    settings.push_back({"zlib 6, default", f, zlib(6, Z_DEFAULT_STRATEGY)});
  }
  for (int level : {1, 2, 3, 4, 5, 6, 7, 9, 12}) {
    settings.push_back({"libdeflate " + std::to_string(level), Filter::none, fresh(level)});
  }
  for (Filter f : {Filter::sub, Filter::up, Filter::paeth, Filter::min_sum, Filter::entropy}) {
    for (int level : {1, 2, 4, 6}) settings.push_back({"libdeflate " + std::to_string(level), f, fresh(level)});
  }
  for (Filter f : {Filter::picture_entropy, Filter::sampled_entropy, Filter::band4, Filter::band8, Filter::band16,
                   Filter::band8_sampled, Filter::trial, Filter::trial8, Filter::trial16, Filter::trial8_nsp,
                   Filter::trial16_nsp}) {
    for (int level : {1, 2, 4, 6}) settings.push_back({"libdeflate " + std::to_string(level), f, fresh(level)});
    settings.push_back({"zlib 6, default", f, zlib(6, Z_DEFAULT_STRATEGY)});
  }
  // The best a choice of one filter per picture could do: each of four
  // tried, the smallest kept (for the record; slow).
  for (int level : {1, 4, 6}) {
    settings.push_back({"libdeflate " + std::to_string(level) + ", best of 4", Filter::none, [level](const Bytes&) {
                          return std::size_t{0};
                        }});
    settings.back().best_of = level;
  }
  std::vector<libdeflate_compressor*> kept;
  for (int level : {1, 2, 4, 6}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    kept.push_back(c);
    settings.push_back({"libdeflate " + std::to_string(level) + ", kept", Filter::entropy,
                        [c](const Bytes& in) { return libdeflate_compress(c, in); }});
  }

  std::printf("%zu pictures%s, %zu bytes of rows (filter bytes included), %d repetitions, medians\n",
              pictures.size(), shuffled ? " (indices shuffled)" : "", raw, reps);
  std::printf("%-26s %-22s %12s %8s %9s %8s %8s\n", "deflate", "filter", "bytes", "of rows", "s", "bytes/b", "s/b");
  double base_s = 0;
  std::size_t base_bytes = 0;
  const std::string only = argc > 3 ? argv[3] : "";
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const Setting& s = settings[i];
    // The baseline always runs; the others only when their name or filter
    // holds ONLY.
    if (i > 0 && !only.empty() && (s.name + " " + filter_name(s.filter)).find(only) == std::string::npos) continue;
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int r = 0; r < reps; ++r) {
      bytes = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (const Picture& p : pictures) {
        if (s.best_of == 0) {
          bytes += s.compress(image_data(p, s.filter));
          continue;
        }
        std::size_t least = ~std::size_t{0};
        for (Filter f : {Filter::none, Filter::sub, Filter::up, Filter::paeth}) {
          libdeflate_compressor* c = libdeflate_alloc_compressor(s.best_of);
          least = std::min(least, libdeflate_compress(c, image_data(p, f)));
          libdeflate_free_compressor(c);
        }
        bytes += least;
      }
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    const double t = times[times.size() / 2];
    if (base_bytes == 0) {
      base_s = t;
      base_bytes = bytes;
    }
    std::printf("%-26s %-22s %12zu %8.3f %9.3f %8.3f %8.2f\n", s.name.c_str(), filter_name(s.filter), bytes,
                static_cast<double>(bytes) / static_cast<double>(raw), t,
                static_cast<double>(bytes) / static_cast<double>(base_bytes), t / base_s);
    std::fflush(stdout);
  }
  for (libdeflate_compressor* c : kept) libdeflate_free_compressor(c);
  return 0;
}

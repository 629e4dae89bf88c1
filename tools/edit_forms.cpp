#include "edit_forms.hpp"

#include <array>
#include <cstdio>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace samples {

namespace {

std::uint16_t word_at(const Bytes& palette, std::size_t i) {
  return static_cast<std::uint16_t>((palette[2 * i] | palette[2 * i + 1] << 8) & 0x7FFF);
}

// The colour a word shows, as 0xRRGGBB (8 x each 5-bit component).
std::uint32_t rgb_of(std::uint16_t w) {
  return std::uint32_t{(w & 31u) << 3} << 16 | std::uint32_t{(w >> 5 & 31u) << 3} << 8 | ((w >> 10 & 31u) << 3);
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The entries tried, in order, for a colour to draw or recolour: the
// marking colours, the others past the ramp, then the ramp.
std::vector<int> entry_order() {
  std::vector<int> order = {251, 252, 253, 254, 255};
  for (int i = 224; i <= 250; ++i) order.push_back(i);
  for (int i = 1; i <= 223; ++i) order.push_back(i);
  return order;
}

class Forms {
 public:
  Forms(const Expected& e, const ByteUse& readers) : e_(e), readers_(readers) {
    for (std::size_t i = 0; i < 256; ++i) ++holders_[word_at(e.palette, i)];
  }

  void write(std::string& out) const {
    const std::size_t n = e_.pixels.size();
    if (n == 0) return;
    const int d = unique_entry([](int) { return true; });
    if (d >= 0) {
      if (const auto r = inside_rect(d)) {
        line(out, "palette", *r, d, rgb_of(word_at(e_.palette, static_cast<std::size_t>(d))), changed_in(*r, d), 0);
        line(out, "rgb", *r, d, rgb_of(word_at(e_.palette, static_cast<std::size_t>(d))), changed_in(*r, d), 0);
      }
      if (const auto r = outside_rect()) {
        line(out, "outside", *r, d, rgb_of(word_at(e_.palette, static_cast<std::size_t>(d))), changed_in(*r, d), 0);
      }
    }
    if (e_.palette_origin == 0) return;
    const int k = unique_entry([&](int i) {
      const Origin word = e_.palette_origin + 2 * static_cast<Origin>(i);
      return used(i) && readers_[word] == 1 && readers_[word + 1] == 1;
    });
    if (k < 0) return;
    const std::uint32_t colour = rgb_of(new_word());
    line(out, "recolour", {}, k, colour, 0, 1);
    line(out, "recolour-rgb", {}, k, colour, 0, 1);
  }

 private:
  int width() const { return e_.width; }
  std::uint16_t word(std::size_t i) const { return word_at(e_.palette, i); }
  std::uint16_t pixel_word(std::size_t i) const { return word(e_.pixels[i]); }

  // The first entry of entry_order() whose colour no other entry holds and
  // that `also` takes; -1 when none.
  template <typename Also>
  int unique_entry(const Also& also) const {
    for (const int i : entry_order()) {
      if (holders_.at(word(static_cast<std::size_t>(i))) == 1 && also(i)) return i;
    }
    return -1;
  }

  bool used(int index) const {
    for (const std::uint8_t v : e_.pixels) {
      if (v == index) return true;
    }
    return false;
  }

  // A pixel whose byte no other pixel, and no palette, shows.
  bool own_byte(std::size_t i) const {
    return e_.origins.size() == e_.pixels.size() && e_.origins[i] != 0 && readers_[e_.origins[i]] == 1;
  }

  std::uint64_t changed_in(const Rect& r, int d) const {
    std::uint64_t n = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) n += pixel_word(static_cast<std::size_t>(y * width() + x)) != word(static_cast<std::size_t>(d));
    }
    return n;
  }

  // Up to 6 x 4 pixels of their own bytes of which one at least shows
  // another colour than entry d's, the first in row order; for a composite
  // without one, the rectangle at its first pixel that shows something
  // (or at its corner), which its rebuild must place; otherwise one pixel
  // of its own byte, or none.
  std::optional<Rect> inside_rect(int d) const {
    const int w = std::min(6, e_.width), h = std::min(4, e_.height);
    const auto fits = [&](int x0, int y0, int rw, int rh) {
      for (int y = y0; y < y0 + rh; ++y) {
        for (int x = x0; x < x0 + rw; ++x) {
          if (!own_byte(static_cast<std::size_t>(y * width() + x))) return false;
        }
      }
      return changed_in({x0, y0, rw, rh}, d) > 0;
    };
    for (int y = 0; y + h <= e_.height; ++y) {
      for (int x = 0; x + w <= e_.width; ++x) {
        if (own_byte(static_cast<std::size_t>(y * width() + x)) && fits(x, y, w, h)) return Rect{x, y, w, h};
      }
    }
    if (!e_.covered.empty()) {
      std::size_t at = 0;
      while (at < e_.pixels.size() && e_.pixels[at] == 0) ++at;
      if (at == e_.pixels.size()) at = 0;
      const int x = std::min(static_cast<int>(at % static_cast<std::size_t>(width())), e_.width - w);
      const int y = std::min(static_cast<int>(at / static_cast<std::size_t>(width())), e_.height - h);
      if (changed_in({x, y, w, h}, d) > 0) return Rect{x, y, w, h};
      return std::nullopt;
    }
    for (int y = 0; y < e_.height; ++y) {
      for (int x = 0; x < e_.width; ++x) {
        if (fits(x, y, 1, 1)) return Rect{x, y, 1, 1};
      }
    }
    return std::nullopt;
  }

  // A composite's rectangle of up to 6 x 4 from its first pixel that no
  // sprite rectangle covers, within the picture and within what a record
  // can reach: its place and its size are a byte each, so column and row
  // 509 at most.
  std::optional<Rect> outside_rect() const {
    if (e_.covered.empty()) return std::nullopt;
    constexpr int kReach = 255 + 255;
    const int right = std::min(e_.width, kReach), bottom = std::min(e_.height, kReach);
    for (std::size_t i = 0; i < e_.covered.size(); ++i) {
      if (e_.covered[i] != 0) continue;
      const int x = static_cast<int>(i % static_cast<std::size_t>(width()));
      const int y = static_cast<int>(i / static_cast<std::size_t>(width()));
      if (x >= right || y >= bottom) continue;
      return Rect{x, y, std::min(6, right - x), std::min(4, bottom - y)};
    }
    return std::nullopt;
  }

  // A colour word that no entry of the palette holds, the same for the
  // same palette.
  std::uint16_t new_word() const {
    std::uint32_t w = 0x2A5u;
    while (holders_.count(static_cast<std::uint16_t>(w)) > 0) w = (w + 0x1F3u) & 0x7FFFu;
    return static_cast<std::uint16_t>(w);
  }

  void line(std::string& out, const char* form, const Rect& r, int index, std::uint32_t colour, std::uint64_t pixels,
            int words) const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %s %d %d %d %d %d %06X applied %llu %d\n", e_.name.c_str(), form, r.x, r.y, r.w,
                  r.h, index, static_cast<unsigned>(colour), static_cast<unsigned long long>(pixels), words);
    out += buf;
  }

  const Expected& e_;
  const ByteUse& readers_;
  std::map<std::uint16_t, int> holders_;  // how many entries hold each colour word
};

}  // namespace

std::string edit_forms(const ArchiveModel& m) {
  ByteUse readers;
  for (const Expected& e : m.pictures) {
    for (const Origin o : e.origins) {
      if (o != 0) readers.add(o);
    }
    if (e.palette_origin != 0) {
      for (std::size_t k = 0; k < kPaletteBytes; ++k) readers.add(e.palette_origin + k);
    }
  }
  std::string out;
  for (const Expected& e : m.pictures) Forms(e, readers).write(out);
  return out;
}

}  // namespace samples

#include "pack/targets.hpp"

#include <limits>
#include <unordered_map>

namespace pak2bmp::pack {

namespace {

std::uint32_t rgb_key(Rgba c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }

std::uint32_t component(std::uint8_t v) { return std::min<std::uint32_t>((v + 4u) / 8u, 31u); }

}  // namespace

Rgba shown_colour(std::uint16_t word) {
  return Rgba{component8(word, 0), component8(word, 5), component8(word, 10), 255};
}

std::uint16_t stored_word(Rgba colour, std::uint16_t original, bool& rounded) {
  rounded = colour.r % 8 != 0 || colour.g % 8 != 0 || colour.b % 8 != 0;
  const std::uint32_t word = component(colour.r) | component(colour.g) << 5 | component(colour.b) << 10;
  if (word == (original & 0x7FFFu)) return original;
  return static_cast<std::uint16_t>(word | (original & 0x8000u));
}

EditRefusal make_target(DecodedImage image, const PictureValues& original, bool nearest, EditTarget& out) {
  if (image.width != original.width || image.height != original.height) {
    EditRefusal r = refusal(RefusalKind::size_differs);
    r.edit_width = image.width;
    r.edit_height = image.height;
    r.width = original.width;
    r.height = original.height;
    return r;
  }
  const std::size_t n = original.pixels.size();
  out.words = original.words;
  if (image.kind == ImageKind::indexed) {
    out.pixels = std::move(image.pixels);
    for (std::size_t i = 0; i < image.palette.size() && i < out.words.size(); ++i) {
      bool rounded = false;
      out.words[i] = stored_word(image.palette[i], original.words[i], rounded);
      if (rounded) ++out.rounded;
    }
  } else {
    // Every colour the palette shows, with the index a new pixel of that
    // colour takes.
    std::unordered_map<std::uint32_t, std::uint8_t> index_of;
    for (int i = 255; i >= 0; --i) {
      const std::uint32_t key = rgb_key(shown_colour(original.words[static_cast<std::size_t>(i)]));
      const auto it = index_of.find(key);
      if (it == index_of.end() || i != 0) index_of[key] = static_cast<std::uint8_t>(i);
    }
    out.pixels.resize(n);
    std::unordered_map<std::uint32_t, std::uint8_t> nearest_of;
    std::uint64_t missing = 0;
    EditRefusal first_missing = refusal(RefusalKind::colours_missing);
    for (std::size_t i = 0; i < n; ++i) {
      const Rgba c{image.pixels[4 * i], image.pixels[4 * i + 1], image.pixels[4 * i + 2], image.pixels[4 * i + 3]};
      if (c.a == 0) {
        out.pixels[i] = 0;
        continue;
      }
      const std::uint32_t key = rgb_key(c);
      if (rgb_key(shown_colour(original.words[original.pixels[i]])) == key) {
        out.pixels[i] = original.pixels[i];
        continue;
      }
      if (const auto it = index_of.find(key); it != index_of.end()) {
        out.pixels[i] = it->second;
        continue;
      }
      if (!nearest) {
        if (nearest_of.emplace(key, 0).second) ++missing;
        first_missing.pixels.push_back(static_cast<std::uint32_t>(i));
        if (first_missing.x < 0) {
          first_missing.colour = key;
          first_missing.x = static_cast<std::int32_t>(i % static_cast<std::size_t>(image.width));
          first_missing.y = static_cast<std::int32_t>(i / static_cast<std::size_t>(image.width));
        }
        continue;
      }
      auto it = nearest_of.find(key);
      if (it == nearest_of.end()) {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        std::uint8_t best_index = 0;
        for (int k = 1; k <= 256; ++k) {
          const int index = k % 256;  // index 0 last: ties go to the others
          const Rgba p = shown_colour(original.words[static_cast<std::size_t>(index)]);
          const int dr = int{p.r} - c.r, dg = int{p.g} - c.g, db = int{p.b} - c.b;
          const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
          if (d < best) {
            best = d;
            best_index = static_cast<std::uint8_t>(index);
          }
        }
        it = nearest_of.emplace(key, best_index).first;
      }
      out.pixels[i] = it->second;
      ++out.moved;
    }
    if (missing > 0) {
      first_missing.count = missing;
      return first_missing;
    }
  }
  const std::uint8_t* a = out.pixels.data();
  const std::uint8_t* b = original.pixels.data();
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < n; ++i) changed += a[i] != b[i];
  out.pixels_changed = changed;
  for (std::size_t i = 0; i < out.words.size(); ++i) {
    if (out.words[i] != original.words[i]) ++out.words_changed;
  }
  return {};
}

}  // namespace pak2bmp::pack

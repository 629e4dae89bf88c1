#include "pack/targets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace pak2bmp::pack {

namespace {

std::uint32_t rgb_of(Rgba c) { return c.a == 0 ? kClear : std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }

bool exact(std::uint32_t rgb) { return (rgb & 0x070707u) == 0; }

// The word of colour c (5 bits per channel) in place of `original`: the
// original itself when it has that colour, else c with its bit 15.
std::uint16_t word_of(std::uint16_t c, std::uint16_t original) {
  if (c == (original & 0x7FFFu)) return original;
  return static_cast<std::uint16_t>(c | (original & 0x8000u));
}

}  // namespace

Rgba shown_colour(std::uint16_t word) {
  return Rgba{component8(word, 0), component8(word, 5), component8(word, 10), 255};
}

std::uint16_t stored_word(Rgba colour, std::uint16_t original, bool& rounded) {
  const std::uint32_t rgb = std::uint32_t{colour.r} << 16 | std::uint32_t{colour.g} << 8 | colour.b;
  rounded = !exact(rgb);
  return word_of(colour5(rgb), original);
}

EditColours edit_colours(DecodedImage image) {
  EditColours out;
  out.width = image.width;
  out.height = image.height;
  const std::size_t n = std::size_t(std::max(image.width, 0)) * std::size_t(std::max(image.height, 0));
  const auto five = [](std::uint32_t rgb) { return rgb == kClear ? kClear5 : colour5(rgb); };
  std::unordered_set<std::uint32_t> rounded;
  if (image.kind == ImageKind::indexed) {
    out.table.assign(256, 0);
    out.table5.assign(256, 0);
    for (std::size_t k = 0; k < 256; ++k) {
      if (k < image.palette.size()) out.table[k] = rgb_of(image.palette[k]);
      out.table5[k] = five(out.table[k]);
    }
    out.index = std::move(image.pixels);
    out.index.resize(n);
    std::array<bool, 256> used{};
    for (const std::uint8_t v : out.index) used[v] = true;
    for (std::size_t k = 0; k < 256; ++k) {
      if (used[k] && out.table[k] != kClear && !exact(out.table[k])) rounded.insert(out.table[k]);
    }
    out.rounded = rounded.size();
    return out;
  }
  out.colour.resize(n);
  out.c5.resize(n);
  for (std::size_t i = 0; i < n && 4 * i + 3 < image.pixels.size(); ++i) {
    const Rgba c{image.pixels[4 * i], image.pixels[4 * i + 1], image.pixels[4 * i + 2], image.pixels[4 * i + 3]};
    out.colour[i] = rgb_of(c);
    out.c5[i] = five(out.colour[i]);
    if (out.colour[i] != kClear && !exact(out.colour[i])) rounded.insert(out.colour[i]);
  }
  out.rounded = rounded.size();
  return out;
}

PaletteShare own_palette(const PictureValues& original) {
  PaletteShare s;
  s.words = original.words;
  return s;
}

EditRefusal make_target(const EditColours& edit, const PictureValues& original, const PaletteShare& share,
                        bool nearest, EditTarget& out) {
  const std::int32_t w = edit.width, h = edit.height;
  const std::int32_t ow = original.width, oh = original.height;
  out.width = w;
  out.height = h;
  out.rounded = edit.rounded;
  out.moved = 0;
  out.words = share.words;
  const std::size_t n = std::size_t(w) * std::size_t(h);
  const bool same_size = w == ow && h == oh;

  std::array<std::uint16_t, 256> was{}, now{};  // colours of the original words, of the words as they are
  bool same_words = true;
  for (std::size_t k = 0; k < 256; ++k) {
    was[k] = original.words[k] & 0x7FFF;
    now[k] = share.words[k] & 0x7FFF;
    same_words = same_words && was[k] == now[k];
  }
  // Pixels of the colour their original pixel shows keep its index; the
  // others are transparent (index 0) or changed. The original's index of
  // each pixel, -1 where it has none (a larger edit).
  const auto original_at = [&](std::size_t i) -> int {
    if (same_size) return original.pixels[i];
    const std::size_t x = i % std::size_t(w), y = i / std::size_t(w);
    return x < std::size_t(ow) && y < std::size_t(oh) ? original.pixels[y * std::size_t(ow) + x] : -1;
  };
  std::vector<std::size_t> changed, cleared;
  const auto sort_out = [&](std::size_t i, std::uint8_t o) {
    const std::uint16_t c = edit.five(i);
    if (c == was[o] || (!same_words && c == now[o])) return;
    (c == kClear5 ? cleared : changed).push_back(i);
  };
  const bool palette_kept = edit.paletted() && [&] {
    for (std::size_t k = 0; k < 256; ++k) {
      if (edit.table5[k] != was[k] || (!same_words && edit.table5[k] != now[k])) return false;
    }
    return true;
  }();
  if (same_size && palette_kept) {
    // A file whose palette has the original's colours: a pixel of the
    // original's index keeps it, so only the other pixels are looked at one
    // by one, the rest compared many at a time.
    out.pixels = original.pixels;
    const std::uint8_t* op = original.pixels.data();
    const std::uint8_t* ep = edit.index.data();
    constexpr std::size_t kRun = 64;
    for (std::size_t i = 0; i < n;) {
      if (i + kRun <= n && std::memcmp(op + i, ep + i, kRun) == 0) {
        i += kRun;
        continue;
      }
      const std::size_t end = std::min(n, i + kRun);
      for (; i < end; ++i) {
        if (op[i] != ep[i]) sort_out(i, op[i]);
      }
    }
  } else if (same_size) {
    out.pixels = original.pixels;
    const std::uint8_t* op = original.pixels.data();
    for (std::size_t i = 0; i < n; ++i) sort_out(i, op[i]);
  } else {
    out.pixels.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const int o = original_at(i);
      const std::uint16_t c = edit.five(i);
      if (o >= 0 && (c == was[static_cast<std::size_t>(o)] || c == now[static_cast<std::size_t>(o)])) {
        out.pixels[i] = static_cast<std::uint8_t>(o);
        continue;
      }
      (c == kClear5 ? cleared : changed).push_back(i);
    }
  }
  for (const std::size_t i : cleared) out.pixels[i] = 0;

  std::uint64_t pixels_changed = 0;
  const auto count_changes = [&] {
    for (const std::vector<std::size_t>* v : {&changed, &cleared}) {
      for (const std::size_t i : *v) pixels_changed += original_at(i) != out.pixels[i];
    }
    out.pixels_changed = pixels_changed;
    out.words_changed = 0;
    for (std::size_t k = 0; k < out.words.size(); ++k) out.words_changed += out.words[k] != original.words[k];
  };
  if (changed.empty()) {
    count_changes();
    return {};
  }

  // Per original index: its pixels, how many of them changed, and whether
  // all that changed took one colour.
  std::array<std::uint32_t, 256> changed_of{};
  std::array<std::uint16_t, 256> to{};
  std::bitset<256> mixed;
  // Whether every pixel of index k changed: counted only as far as needed.
  const auto all_changed = [&](std::size_t k) {
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < n && seen <= changed_of[k]; ++i) seen += original_at(i) == static_cast<int>(k);
    return seen == changed_of[k];
  };
  // The indices the original shows, when a free entry is looked for.
  std::optional<std::bitset<256>> shown_before;
  const auto shown_by_original = [&]() -> const std::bitset<256>& {
    if (!shown_before) {
      shown_before.emplace();
      for (std::size_t i = 0; i < n; ++i) {
        if (const int o = original_at(i); o >= 0) shown_before->set(static_cast<std::size_t>(o));
      }
    }
    return *shown_before;
  };
  for (const std::size_t i : cleared) {
    if (const int o = original_at(i); o > 0) mixed.set(static_cast<std::size_t>(o));
  }
  for (const std::size_t i : changed) {
    const int o = original_at(i);
    if (o < 0) continue;
    const auto k = static_cast<std::size_t>(o);
    if (changed_of[k]++ == 0) {
      to[k] = edit.five(i);
    } else if (to[k] != edit.five(i)) {
      mixed.set(k);
    }
  }

  // The lowest index that holds each colour, 0 only when no other does: a
  // table sorted by colour, made again when a word changes.
  std::vector<std::pair<std::uint16_t, int>> holders;
  const auto make_holders = [&] {
    holders.clear();
    for (int k = 1; k < 256; ++k) holders.emplace_back(out.words[static_cast<std::size_t>(k)] & 0x7FFF, k);
    holders.emplace_back(out.words[0] & 0x7FFF, 256);  // 0 after every other index of its colour
    std::sort(holders.begin(), holders.end());
    holders.erase(std::unique(holders.begin(), holders.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  holders.end());
  };
  const auto holder_of = [&](std::uint16_t c) -> int {
    const auto it = std::lower_bound(holders.begin(), holders.end(), std::make_pair(c, 0));
    if (it == holders.end() || it->first != c) return -1;
    return it->second == 256 ? 0 : it->second;
  };
  make_holders();
  // A word that changes changes the holders of two colours only, its old
  // one and its new one: each is found again among the 256 words, and the
  // table stays sorted (sorting it anew at every new colour costs more than
  // the rest of an edit of many colours).
  const auto update_holder = [&](std::uint16_t c) {
    int best = -1;
    for (int k = 1; k < 256 && best < 0; ++k) {
      if ((out.words[static_cast<std::size_t>(k)] & 0x7FFF) == c) best = k;
    }
    if (best < 0 && (out.words[0] & 0x7FFF) == c) best = 256;
    const auto it = std::lower_bound(holders.begin(), holders.end(), std::make_pair(c, 0));
    const bool there = it != holders.end() && it->first == c;
    if (best < 0) {
      if (there) holders.erase(it);
    } else if (there) {
      it->second = best;
    } else {
      holders.insert(it, {c, best});
    }
  };
  std::bitset<256> given;  // entries this edit changed
  const auto give = [&](int k, std::uint16_t c) {
    const std::uint16_t before = out.words[static_cast<std::size_t>(k)] & 0x7FFF;
    out.words[static_cast<std::size_t>(k)] = word_of(c, original.words[static_cast<std::size_t>(k)]);
    given.set(static_cast<std::size_t>(k));
    update_holder(before);
    update_holder(out.words[static_cast<std::size_t>(k)] & 0x7FFF);
  };

  // Recolourings first, so that no pixel takes an index whose colour is
  // about to change: an index all of whose pixels changed to one colour
  // that no index holds, where the other pictures reading the palette agree.
  for (int o = 0; o < 256; ++o) {
    const auto k = static_cast<std::size_t>(o);
    if (changed_of[k] == 0 || mixed.test(k) || holder_of(to[k]) >= 0) continue;
    if (!all_changed(k) || (share.others_recolour && !share.others_recolour(o, to[k]))) continue;
    give(o, to[k]);
  }

  // The free entries, lowest first: no picture reading the palette shows
  // them, the original of this one included.
  std::vector<int> free;
  bool free_known = false;
  const auto find_free = [&] {
    if (free_known) return;
    free_known = true;
    for (int k = 1; k < 256; ++k) {
      if (!shown_by_original().test(static_cast<std::size_t>(k)) && !share.shown.test(static_cast<std::size_t>(k))) {
        free.push_back(k);
      }
    }
  };
  std::size_t next_free = 0;
  // The entries a pixel of this edit took for the colour they hold: a free
  // one among them (no picture shows it, but its word has the colour) is
  // free no more, or a new colour given to it would change that pixel.
  std::bitset<256> held;

  std::unordered_map<std::uint32_t, std::uint8_t> nearest_of;
  std::unordered_set<std::uint32_t> missing;
  EditRefusal first_missing = refusal(RefusalKind::colours_missing);
  for (const std::size_t i : changed) {
    const std::uint32_t v = edit.rgb(i);
    const std::uint16_t c = edit.five(i);
    if (const int k = holder_of(c); k >= 0) {
      out.pixels[i] = static_cast<std::uint8_t>(k);
      held.set(static_cast<std::size_t>(k));
      continue;
    }
    const auto x = static_cast<std::int32_t>(i % std::size_t(w)), y = static_cast<std::int32_t>(i / std::size_t(w));
    // A free entry takes the colour.
    find_free();
    while (next_free < free.size() && (given.test(static_cast<std::size_t>(free[next_free])) ||
                                        held.test(static_cast<std::size_t>(free[next_free])))) {
      ++next_free;
    }
    if (next_free < free.size()) {
      const int k = free[next_free++];
      give(k, c);
      out.pixels[i] = static_cast<std::uint8_t>(k);
      continue;
    }
    if (!nearest) {
      first_missing.pixels.push_back(static_cast<std::uint32_t>(i));
      if (missing.insert(c).second && first_missing.x < 0) {
        first_missing.colour = v;
        first_missing.x = x;
        first_missing.y = y;
      }
      continue;
    }
    auto it = nearest_of.find(v);
    if (it == nearest_of.end()) {
      std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
      std::uint8_t best_index = 0;
      for (int k = 1; k <= 256; ++k) {
        const int index = k % 256;  // index 0 last: ties go to the others
        const Rgba p = shown_colour(out.words[static_cast<std::size_t>(index)]);
        const int dr = int{p.r} - int(v >> 16 & 0xFF), dg = int{p.g} - int(v >> 8 & 0xFF), db = int{p.b} - int(v & 0xFF);
        const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
        if (d < best) {
          best = d;
          best_index = static_cast<std::uint8_t>(index);
        }
      }
      it = nearest_of.emplace(v, best_index).first;
    }
    out.pixels[i] = it->second;
    ++out.moved;
  }
  if (!missing.empty()) {
    first_missing.count = missing.size();
    first_missing.free_entries = free.size();
    return first_missing;
  }

  count_changes();
  return {};
}

}  // namespace pak2bmp::pack

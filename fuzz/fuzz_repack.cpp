// Fuzz target: the repack's engine over one arbitrary archive and an edit
// derived from the input, in memory, through pack::Repacker as the
// program's front calls it.
//
// Input: the first 12 bytes and the entry as for fuzz_convert (archive,
// entry number, copies, the two neighbouring index values), the entry
// ending 32 bytes before the input does; those last 32 bytes (as far as
// there are any) make the edit:
//   byte 0       which picture the game could make is edited (modulo)
//   byte 1       bit 0: true colour; bit 1: 8 columns wider (a composite
//                may be); bit 2: --nearest; bit 3: colour word byte 2
//                recoloured to bytes 3-4; bit 4: transparent where the
//                value is 0
//   bytes 5-31   nine changes of a pixel: x, y (of 256, scaled to the
//                picture), value
//
// Checked: nothing crashes; the set converted again is the game's where no
// edit was applied, and shows exactly the edit's colours (at 5 bits per
// channel) where it was; every picture without an edit is as it was.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fuzz_support.hpp"
#include "convert/schedule.hpp"
#include "pack/capture.hpp"
#include "pack/repack.hpp"
#include "pack/targets.hpp"
#include "output/names.hpp"

namespace {

using namespace pak2bmp;

constexpr std::size_t kEditBytes = 32;

void set_value(std::vector<std::uint8_t>& index, int v, std::uint32_t value) {
  if (v < 0 || 4 * static_cast<std::size_t>(v) + 4 > index.size()) return;
  for (int i = 0; i < 4; ++i) index[4 * static_cast<std::size_t>(v) + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t edit_at = size > 12 + kEditBytes ? size - kEditBytes : std::min<std::size_t>(size, 12);
  fuzz::Cursor cursor(Bytes(data, edit_at));
  const std::size_t a = cursor.u8() % kSchedules.size();
  const Schedule& t = kSchedules[a];
  const int j = static_cast<int>(cursor.le16() % static_cast<std::uint32_t>(t.entries));
  const int copies = 1 + static_cast<int>(cursor.u8() & 3);
  const std::uint32_t before = cursor.le32(), after = cursor.le32();
  const Bytes entry = cursor.rest();
  fuzz::Cursor edit_bytes(Bytes(data + edit_at, size - edit_at));

  // The game: the archive holds the entry `copies` times from entry j on.
  std::vector<std::uint8_t> index(kIndexSize, 0), archive;
  const int last = std::min(j + copies, t.entries);
  for (int e = j; e < last; ++e) {
    set_value(index, t.table_start + e, static_cast<std::uint32_t>(archive.size()));
    archive.insert(archive.end(), entry.begin(), entry.end());
  }
  set_value(index, t.table_start + last, static_cast<std::uint32_t>(archive.size()));
  if (j > 0) set_value(index, t.table_start + j - 1, before);
  if (last < t.entries) set_value(index, t.table_start + last + 1, after);
  const std::vector<std::uint8_t> empty;
  pack::GameBytes game{index, {}};
  for (std::size_t k = 0; k < kSchedules.size(); ++k) game.archives.push_back(k == a ? Bytes(archive) : Bytes(empty));
  const pack::Repacker repacker(game);

  // The edit: a picture the game made, changed as the last bytes say.
  const std::vector<pack::PictureValues>& originals = repacker.originals(a);
  std::vector<int> made;
  for (std::size_t n = 0; n < originals.size(); ++n) {
    if (originals[n].made) made.push_back(static_cast<int>(n));
  }
  if (made.empty()) return 0;
  const int number = made[edit_bytes.u8() % made.size()];
  const std::uint32_t flags = edit_bytes.u8();
  const std::uint32_t word_index = edit_bytes.u8();
  const std::uint32_t word = edit_bytes.le16();
  const pack::PictureValues& o = originals[static_cast<std::size_t>(number)];
  const std::int32_t w = o.width + ((flags & 2) ? 8 : 0), h = o.height;
  std::vector<std::uint8_t> pixels(std::size_t(w) * std::size_t(h), 0);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < o.width; ++x) pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = o.pixels[std::size_t(y) * std::size_t(o.width) + std::size_t(x)];
  }
  pack::ColourWords words = o.words;
  if (flags & 8) words[word_index] = static_cast<std::uint16_t>(word);
  for (int k = 0; k < 9; ++k) {
    const std::uint32_t x = edit_bytes.u8(), y = edit_bytes.u8(), v = edit_bytes.u8();
    pixels[std::size_t(y * std::uint32_t(h) / 256) * std::size_t(w) + std::size_t(x * std::uint32_t(w) / 256)] = static_cast<std::uint8_t>(v);
  }
  // The colour the edit shows at each pixel, as the repack compares it.
  const auto colour_at = [&](std::size_t i) -> std::uint32_t {
    if ((flags & 16) && pixels[i] == 0) return pack::kClear;
    const Rgba c = pack::shown_colour(words[pixels[i]]);
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
  };
  pack::EditInput input;
  input.name = output_name(t.tag, number);
  input.load = [&](std::uint64_t) {
    pack::EditContent content;
    DecodedImage image;
    image.width = w;
    image.height = h;
    if (flags & 17) {
      image.kind = ImageKind::rgba;
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t c = colour_at(i);
        image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                                 static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c == pack::kClear ? 0 : 255)});
      }
    } else {
      image.kind = ImageKind::indexed;
      image.pixels = pixels;
      for (const std::uint16_t v : words) image.palette.push_back(pack::shown_colour(v));
    }
    content.image = std::move(image);
    return content;
  };
  std::vector<pack::EditInput> inputs;
  inputs.push_back(std::move(input));
  pack::RepackOptions options;
  options.nearest = (flags & 4) != 0;
  const pack::RepackResult r = repacker.repack(std::move(inputs), options);
  fuzz::check(r.reports.size() == 1, "one report per edit");
  fuzz::check(!r.diverged, "an archive without edits converted otherwise than the game's");

  // The new archive, converted, against the game and the edit.
  const bool applied = r.reports[0].outcome == pack::EditOutcome::applied;
  if (!applied) {
    fuzz::check(!r.archives[a].changed && !r.index.changed, "a refused edit changed the set");
    return 0;
  }
  pack::CaptureSink capture;
  pack::convert_in_memory(t, r.index.bytes, r.archives[a].bytes, capture);
  fuzz::check(capture.pictures.size() == originals.size(), "the new archive has as many pictures");
  for (std::size_t n = 0; n < originals.size(); ++n) {
    const pack::PictureValues& got = capture.pictures[n];
    if (static_cast<int>(n) != number) {
      const pack::PictureValues& want = originals[n];
      fuzz::check(got.made == want.made, "a picture without an edit was made or refused otherwise");
      if (want.made) {
        fuzz::check(got.pixels == want.pixels && got.words == want.words, "a picture without an edit changed");
      }
      continue;
    }
    fuzz::check(got.made && got.width == w && got.height == h, "the edited picture lost its size");
    if (options.nearest) continue;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::uint32_t want = colour_at(i);
      const Rgba c = pack::shown_colour(got.words[got.pixels[i]]);
      const std::uint32_t shown = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
      if (want == pack::kClear) {
        fuzz::check(got.pixels[i] == 0, "a transparent pixel is not index 0");
      } else {
        fuzz::check(pack::colour5(shown) == pack::colour5(want), "the edited picture does not show the edit's colour");
      }
    }
  }
  return 0;
}

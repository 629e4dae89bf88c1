#pragma once
// The three sample archives and the pictures their conversion must give.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "art.hpp"
#include "bytes.hpp"

namespace samples {

// Sets a and b; the sharing set is set a with entries whose pictures share
// bytes, as archives may: two slots at one block, blocks that overlap, a
// sheet read behind its end by a later entry, a palette carried on. The
// large set is set a with pictures of the size a game's scenes have (about
// 1,000 pictures, 50 MB of BMP), for timing whole runs. The noisy set is
// the large one drawn with grain (see Finish in art.hpp), like scanned and
// dithered art, and a few more pictures: about 975 pictures, 52 MB of BMP,
// of which PNG keeps about a quarter where the large set's flat gradients
// keep a thirtieth.
enum class Set { a, b, sharing, large, noisy };

// Whether the set's scenes are of a game's size.
inline bool scene_sized(Set set) { return set == Set::large || set == Set::noisy; }

// The edit the repack tests make to a picture: pixel (x, y) set to `value`
// (-1: to another value than it has),
// and whether the repack must apply it or refuse it, with text its reason
// holds. Worked out for most pictures from where their pixels come from;
// set by hand for the sharing cases.
struct Hint {
  bool set = false;
  int x = 0, y = 0, value = 0;
  bool applied = true;
  std::string text;
};

// One picture a conversion must write.
struct Expected {
  std::string name;  // e.g. "OP000.BMP"
  int width = 0;
  int height = 0;
  Bytes palette;  // 512 bytes of colour words, as the archive holds them
  Bytes pixels;   // width x height indices, top row first
  std::vector<Origin> origins;  // where each pixel comes from (0: nowhere)
  Origin palette_origin = 0;    // where colour word 0 comes from; the words follow
  Hint hint;
  // A composite's pixels that a sprite rectangle reaches (1) and those it
  // does not (0); empty for a picture whose every pixel has a place.
  Bytes covered;
};

// One archive: its entries in order, and where the index must place them.
struct ArchiveModel {
  std::string tag;
  std::vector<Bytes> entries;
  // Offsets that deliberately do not describe an entry (value number within
  // the table, value): only used for entries a converter never reads.
  std::vector<std::pair<int, std::uint32_t>> offset_overrides;
  std::vector<Expected> pictures;

  // Adds a picture under the next output number.
  void expect(int width, int height, Bytes palette, Bytes pixels);
  void expect(int width, int height, Bytes palette, const Canvas& picture, Origin palette_origin);
  // The repack edit of the picture added last.
  void hint(int x, int y, int value, bool applied, std::string text = {});
};

// How many pixels and palettes of an archive show each byte of each block
// (an Origin: the block in the high half, the byte in the low), counted up
// to 250.
class ByteUse {
 public:
  void add(Origin o, int n = 1) {
    auto& c = counts_[static_cast<std::uint32_t>(o >> 32)];
    const std::size_t pos = static_cast<std::size_t>(o & 0xFFFFFFFFu);
    if (c.size() <= pos) c.resize(pos + 1 + pos / 2, 0);
    c[pos] = static_cast<std::uint8_t>(std::min(250, c[pos] + n));
  }
  int operator[](Origin o) const {
    const auto it = counts_.find(static_cast<std::uint32_t>(o >> 32));
    const std::size_t pos = static_cast<std::size_t>(o & 0xFFFFFFFFu);
    return it == counts_.end() || it->second.size() <= pos ? 0 : it->second[pos];
  }

 private:
  std::map<std::uint32_t, std::vector<std::uint8_t>> counts_;
};

ArchiveModel make_op(Set set);
ArchiveModel make_etc(Set set);
ArchiveModel make_adv(Set set);

}  // namespace samples

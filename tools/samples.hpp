#pragma once
// The three sample archives and the pictures their conversion must give.

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.hpp"

namespace samples {

enum class Set { a, b };

// One picture a conversion must write.
struct Expected {
  std::string name;  // e.g. "OP000.BMP"
  int width = 0;
  int height = 0;
  Bytes palette;  // 512 bytes of colour words, as the archive holds them
  Bytes pixels;   // width x height indices, top row first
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
};

ArchiveModel make_op(Set set);
ArchiveModel make_etc(Set set);
ArchiveModel make_adv(Set set);

}  // namespace samples

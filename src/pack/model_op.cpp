// The OP walk: every picture is an image block copied whole into the canvas,
// pixels from byte 12 of the block, colour words from byte 20 + W x H.

#include "convert/op.hpp"
#include "convert/steps.hpp"
#include "pack/model_walk.hpp"

namespace pak2bmp::pack {

void walk_op(ModelWalk& w) {
  const Schedule& schedule = *w.model().schedule;
  int number = 0;
  for (int j = 0; j < schedule.entries; ++j) {
    const Bytes entry = w.load(j);
    int dir_len = 0;
    if (op_reads_directory_length(j)) {
      if (entry.empty()) continue;
      w.field(j, 0, 1);
      dir_len = entry[0];
    }
    for (const OpPicture& p : op_pictures(j, dir_len)) {
      const std::uint64_t pixels = std::uint64_t(p.width) * std::uint64_t(p.height);
      std::optional<std::uint32_t> block = 0;
      if (!p.whole_entry) {
        block = slot_offset(entry, static_cast<std::uint64_t>(p.position));
        w.field(j, static_cast<std::uint32_t>(p.position), 3);
      }
      const bool made = block && has_bytes(entry, *block, kBlockExtra + pixels);
      Src palette{kFixedRef, 0};
      w.clear(0);
      if (made) {
        const auto position = static_cast<std::uint32_t>(p.position);
        const int ref = p.whole_entry ? w.raw_ref(j, RefKind::fixed, 0, 0, static_cast<std::uint32_t>(kBlockExtra + pixels))
                                      : w.raw_ref(j, RefKind::field, position, *block,
                                                  static_cast<std::uint32_t>(kBlockExtra + pixels), position == 0);
        w.copy(0, static_cast<std::uint32_t>(pixels), Src{ref, static_cast<std::uint32_t>(kBlockHeader)});
        palette = Src{ref, static_cast<std::uint32_t>(block_palette_at(std::uint64_t(p.width), std::uint64_t(p.height)))};
      }
      w.finish(number, j, p.width, p.height, made, palette);
      // Each picture starts from its own copy: nothing carries over.
      w.clear(0);
      ++number;
    }
  }
}

}  // namespace pak2bmp::pack

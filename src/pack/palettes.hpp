#pragma once
// Which pictures of an archive read one palette, for the choice of colour
// words an edit may change (targets.hpp): a palette is the 512 bytes a
// picture's colour words come from, and pictures whose colour words are
// the same bytes of the same block read one palette (the pictures of a
// block two slots name, entry 793 with entry 792's). The edits of a pass
// are chosen in output order, each over what the ones before it took.

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "pack/capture.hpp"
#include "pack/model.hpp"
#include "pack/targets.hpp"

namespace pak2bmp::pack {

class PaletteBook {
 public:
  PaletteBook(const ArchiveModel& model, const std::vector<PictureValues>& originals);

  // What the other pictures reading picture n's palette allow. `edit_of(q)`
  // gives picture q's edit in this pass, or null.
  PaletteShare share_for(int n, const std::function<const EditColours*(int)>& edit_of) const;

  // Picture n's edit took `target`: its pixels and its palette's colour
  // words are now the target's.
  void took(int n, const EditTarget& target);

  // The pictures, other than n, that read n's palette.
  std::vector<int> others(int n) const;

 private:
  const std::bitset<256>& shown(int q) const;

  const std::vector<PictureValues>& originals_;
  std::vector<int> group_of_;                // by picture; -1: its palette is no block's bytes
  std::vector<std::vector<int>> members_;    // by group
  std::vector<ColourWords> words_;           // by group, as the edits so far left them
  mutable std::map<int, std::bitset<256>> shown_;  // by picture: the indices its pixels use now
};

}  // namespace pak2bmp::pack

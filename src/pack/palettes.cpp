/*
 * Groups the pictures whose colour words lie at the same place of the same storage, so that
 * recolouring one takes account of the others. The constructor fixes the groups, share_for tells
 * an edit what its group allows, and took stores the outcome. Edits of one group therefore go one
 * after another, each share_for following the took before it.
 */
#include "pack/palettes.hpp"

namespace pak2bmp::pack {

PaletteBook::PaletteBook(const ArchiveModel& model, const std::vector<PictureValues>& originals)
    : originals_(originals), group_of_(model.pictures.size(), -1) {
  std::map<std::pair<StorageId, std::uint64_t>, int> group_at;
  for (const PictureModel& p : model.pictures) {
    if (!p.made || !p.palette.is_byte() || static_cast<std::size_t>(p.number) >= originals.size()) continue;
    const Ref& r = model.ref(p.palette.ref);
    // Keyed by place, not by reference: base 1,000 with position 61,460 and base 62,440 with
    // position 20 both give 62,460 and share a group. Pictures skipped above stay at -1.
    const auto key = std::make_pair(r.storage, std::uint64_t{r.base} + p.palette.pos);
    auto [it, added] = group_at.emplace(key, static_cast<int>(members_.size()));
    if (added) {
      members_.emplace_back();
      words_.push_back(originals[static_cast<std::size_t>(p.number)].words);
    }
    members_[static_cast<std::size_t>(it->second)].push_back(p.number);
    group_of_[static_cast<std::size_t>(p.number)] = it->second;
  }
}

// Worked out on first request and kept, until took replaces the set of an edited picture.
const std::bitset<256>& PaletteBook::shown(int q) const {
  auto it = shown_.find(q);
  if (it == shown_.end()) {
    std::bitset<256> s;
    for (const std::uint8_t v : originals_[static_cast<std::size_t>(q)].pixels) s.set(v);
    it = shown_.emplace(q, s).first;
  }
  return it->second;
}

std::vector<int> PaletteBook::others(int n) const {
  std::vector<int> out;
  const int g = static_cast<std::size_t>(n) < group_of_.size() ? group_of_[static_cast<std::size_t>(n)] : -1;
  if (g < 0) return out;
  for (const int q : members_[static_cast<std::size_t>(g)]) {
    if (q != n) out.push_back(q);
  }
  return out;
}

PaletteShare PaletteBook::share_for(int n, const std::function<const EditColours*(int)>& edit_of) const {
  PaletteShare s = own_palette(originals_[static_cast<std::size_t>(n)]);
  const int g = static_cast<std::size_t>(n) < group_of_.size() ? group_of_[static_cast<std::size_t>(n)] : -1;
  if (g < 0) return s;
  // The group's words may already differ from the original ones, after an earlier took.
  s.words = words_[static_cast<std::size_t>(g)];
  const std::vector<int> others = this->others(n);
  if (others.empty()) return s;
  for (const int q : others) s.shown |= shown(q);
  // Tells whether index k may become colour c for all the others. It reads this book when called,
  // so the book must outlive the share.
  s.others_recolour = [this, others, edit_of](int k, std::uint16_t c) {
    for (const int q : others) {
      const PictureValues& o = originals_[static_cast<std::size_t>(q)];
      const EditColours* e = edit_of(q);
      if (e == nullptr) {
        // An unedited picture has to keep its look, so an index it shows is refused whatever c is.
        if (shown(q).test(static_cast<std::size_t>(k))) return false;
        continue;
      }
      if (e->width != o.width || e->height != o.height) return false;
      // An edited picture agrees if each pixel that had index k now wants c; one pixel wanting
      // another colour refuses it.
      for (std::size_t i = 0; i < o.pixels.size(); ++i) {
        if (o.pixels[i] == k && e->five(i) != c) return false;
      }
    }
    return true;
  };
  return s;
}

void PaletteBook::took(int n, const EditTarget& target) {
  const int g = static_cast<std::size_t>(n) < group_of_.size() ? group_of_[static_cast<std::size_t>(n)] : -1;
  if (g < 0) return;
  words_[static_cast<std::size_t>(g)] = target.words;
  // Only other members ask for this set, so a picture alone in its group needs none.
  if (members_[static_cast<std::size_t>(g)].size() < 2) return;
  std::bitset<256> s;
  for (const std::uint8_t v : target.pixels) s.set(v);
  shown_[n] = s;
}

}  // namespace pak2bmp::pack

#include "pack/solver.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace pak2bmp::pack {

namespace {

// Maps kept at most (in sources) before the cache starts again.
constexpr std::size_t kMapSourcesKept = std::size_t{1} << 24;

// Rounds of copies an edit may take before it is refused.
constexpr int kCopyRounds = 4;

// Rounds of re-evaluation of the pixels that read a pinned byte.
constexpr int kFixRounds = 16;

}  // namespace

// What one attempt of an edit found.
struct Solver::Attempt {
  int copies = 0;
  bool again = false;        // copies were made: solve once more over them
  bool split = false;        // the picture's own references were given copies
  std::vector<int> touched;  // pending edits it moved towards their targets
};

Solver::Solver(ArchiveModel& model, const std::vector<PictureValues>& originals,
               std::vector<const EditTarget*> targets)
    : m_(model), originals_(originals), targets_(std::move(targets)), touched_(model.pictures.size(), false) {
  targets_.resize(m_.pictures.size(), nullptr);
  rebuild_storage_refs();
}

void Solver::rebuild_storage_refs() {
  storage_refs_.assign(m_.storages.size(), {});
  overlay_.resize(m_.storages.size());
  for (std::size_t r = 0; r < m_.refs.size(); ++r) {
    storage_refs_[static_cast<std::size_t>(m_.refs[r].storage)].push_back(static_cast<int>(r));
  }
}

std::shared_ptr<const PixelMap> Solver::map_of(int number) {
  if (const auto it = maps_.find(number); it != maps_.end()) return it->second;
  if (map_sources_ > kMapSourcesKept) {
    maps_.clear();
    map_sources_ = 0;
  }
  auto map = std::make_shared<const PixelMap>(map_pixels(m_, m_.pictures[static_cast<std::size_t>(number)]));
  map_sources_ += map->srcs.size() + map->below.size();
  maps_.emplace(number, map);
  return map;
}

const std::uint8_t* Solver::target_pixels(int number) const {
  const EditTarget* t = targets_[static_cast<std::size_t>(number)];
  return t != nullptr ? t->pixels.data() : originals_[static_cast<std::size_t>(number)].pixels.data();
}

const ColourWords& Solver::target_words(int number) const {
  const EditTarget* t = targets_[static_cast<std::size_t>(number)];
  return t != nullptr ? t->words : originals_[static_cast<std::size_t>(number)].words;
}

int Solver::pin_of(Src s) const {
  if (s.ref < 0) return -1;
  const Ref& r = m_.refs[static_cast<std::size_t>(s.ref)];
  const auto& o = overlay_[static_cast<std::size_t>(r.storage)];
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  return at < o.size() ? o[at] : -1;
}

int Solver::value(Src s, bool pinned) const {
  if (s.ref == kZeroRef) return 0;
  if (s.ref < 0) return -1;
  const Ref& r = m_.refs[static_cast<std::size_t>(s.ref)];
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  if (pinned) {
    const auto& o = overlay_[static_cast<std::size_t>(r.storage)];
    if (at < o.size() && o[at] >= 0) return o[at];
  }
  const auto& bytes = m_.storages[static_cast<std::size_t>(r.storage)].bytes();
  return at < bytes.size() ? bytes[at] : -1;
}

bool Solver::pin(Src s, std::uint8_t v) {
  const Ref& r = m_.refs[static_cast<std::size_t>(s.ref)];
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  const Storage& st = m_.storages[static_cast<std::size_t>(r.storage)];
  if (at >= st.bytes().size()) return false;
  // Entry bytes that the converter reads as a field are no pixels to change.
  if (st.kind == StorageKind::entry_bytes && st.bytes()[at] != v) {
    for (const FieldUse& f : m_.entries[static_cast<std::size_t>(st.entry)].fields) {
      if (at >= f.lo && at < f.hi) return false;
    }
  }
  auto& o = overlay_[static_cast<std::size_t>(r.storage)];
  if (o.empty()) o.assign(st.bytes().size(), -1);
  if (o[at] >= 0) return o[at] == v;
  o[at] = v;
  pinned_.emplace_back(r.storage, static_cast<std::uint32_t>(at));
  return true;
}

void Solver::clear_pins() {
  for (const auto& [storage, at] : pinned_) overlay_[static_cast<std::size_t>(storage)][at] = -1;
  pinned_.clear();
}

int Solver::eval(const PixelMap& m, std::size_t i, bool pinned) const {
  std::uint32_t k = m.begin[i];
  const std::uint32_t end = m.begin[i + 1];
  int v = 0;
  if (m.below[i] == Below::copy) {
    v = value(m.srcs[k], pinned);
    ++k;
  } else if (m.below[i] == Below::unknown) {
    v = -1;
  }
  for (; k < end; ++k) {
    const int x = value(m.srcs[k], pinned);
    if (x != 0) v = x;
  }
  return v;
}

int Solver::eval_word(Src palette, std::size_t k, bool pinned) const {
  const int lo = value(palette.at(static_cast<std::uint32_t>(2 * k)), pinned);
  const int hi = value(palette.at(static_cast<std::uint32_t>(2 * k + 1)), pinned);
  return lo < 0 || hi < 0 ? -1 : lo | hi << 8;
}

template <typename Allow>
Solver::Assign Solver::assign(const PixelMap& m, std::size_t i, std::uint8_t t, int owner, const Allow& allow) {
  const std::uint32_t b = m.begin[i];
  const std::uint32_t e = m.begin[i + 1];
  const bool copied = m.below[i] == Below::copy;
  const std::uint32_t first = copied ? b + 1 : b;
  // One source takes the value: pinned already, or pinned now when allowed,
  // or already holding it.
  const auto take = [&](Src s, std::uint8_t v) {
    if (s.ref < 0) return s.ref == kZeroRef && v == 0 ? Assign::ok : Assign::nothing;
    const int p = pin_of(s);
    if (p >= 0) return p == v ? Assign::ok : Assign::conflict;
    if (!allow(s)) return value(s, false) == v ? Assign::ok : Assign::conflict;
    return pin(s, v) ? Assign::ok : Assign::conflict;
  };
  // Bytes that no other picture reads are changed first.
  const auto own = [&](Src s) { return s.ref >= 0 && exclusive(s, owner); };
  // The topmost sheet pixel above `above` that can take the value covers
  // the pixel (all of them show nothing now).
  const auto cover = [&](std::uint32_t above, bool only_own) -> std::optional<Assign> {
    for (std::uint32_t k = e; k-- > above;) {
      const Src s = m.srcs[k];
      if (s.ref < 0 || pin_of(s) >= 0 || !allow(s) || (only_own && !own(s))) continue;
      return pin(s, t) ? Assign::ok : Assign::conflict;
    }
    return std::nullopt;
  };
  // The source that shows now takes the value, so that what is transparent
  // stays so, unless a sheet pixel above it can cover it without changing
  // bytes that other pictures read.
  const auto show = [&](Src s, std::uint32_t above) {
    if (own(s) && take(s, t) == Assign::ok) return Assign::ok;
    if (const auto c = cover(above, true)) return *c;
    const Assign a = take(s, t);
    if (a == Assign::ok) return a;
    if (const auto c = cover(above, false)) return *c;
    return a;
  };
  if (t != 0) {
    for (std::uint32_t k = e; k-- > first;) {
      const Src s = m.srcs[k];
      if (value(s, true) == 0) continue;
      if (s.ref == kFixedRef) return Assign::nothing;
      return show(s, k + 1);
    }
    // Nothing shows: the pixel shows what lies below, a copy or the cleared
    // canvas.
    if (copied) return show(m.srcs[b], first);
    if (m.below[i] == Below::unknown) return Assign::nothing;
    if (const auto c = cover(first, true)) return *c;
    if (const auto c = cover(first, false)) return *c;
    bool unwritten = false;
    for (std::uint32_t k = first; k < e; ++k) unwritten = unwritten || m.srcs[k].ref == kZeroRef;
    return e == first ? Assign::outside : unwritten ? Assign::nothing : Assign::conflict;
  }
  for (std::uint32_t k = first; k < e; ++k) {
    const Assign a = take(m.srcs[k], 0);
    if (a != Assign::ok) return a;
  }
  if (copied) return take(m.srcs[b], 0);
  return m.below[i] == Below::unknown ? Assign::nothing : Assign::ok;
}

bool Solver::exclusive(Src s, int number) const {
  if (s.ref < 0) return false;
  const Ref& r = m_.refs[static_cast<std::size_t>(s.ref)];
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  for (const int other : storage_refs_[static_cast<std::size_t>(r.storage)]) {
    const Ref& o = m_.refs[static_cast<std::size_t>(other)];
    for (const ArchiveModel::Reader& reader : m_.readers[static_cast<std::size_t>(other)]) {
      if (reader.picture != number && at >= std::uint64_t{o.base} + reader.lo && at < std::uint64_t{o.base} + reader.hi) {
        return false;
      }
    }
  }
  return true;
}

EditRefusal Solver::attempt(int number, Attempt& a) {
  const PictureModel& pm = m_.pictures[static_cast<std::size_t>(number)];
  const auto map_ref = map_of(number);
  const PixelMap& map = *map_ref;
  const std::uint8_t* want = target_pixels(number);
  const ColourWords& words = target_words(number);
  const std::size_t n = map.below.size();
  const auto allow_all = [](Src) { return true; };
  std::set<int> own_refs;  // the references the edited picture reads through
  for (const Src& s : map.srcs) {
    if (s.ref >= 0) own_refs.insert(s.ref);
  }
  if (pm.palette.ref >= 0) own_refs.insert(pm.palette.ref);
  // A picture that reads one block through several references of its own
  // (the two halves of a pair pointing at one block) may need them apart:
  // on a conflict, each reference but one that may move gets its own copy,
  // once.
  const auto split = [&]() {
    if (a.split) return false;
    a.split = true;
    std::map<int, std::vector<int>> by_storage;
    for (const int r : own_refs) by_storage[m_.refs[static_cast<std::size_t>(r)].storage].push_back(r);
    int made = 0;
    for (auto& [storage, refs] : by_storage) {
      if (refs.size() < 2) continue;
      // The one that keeps the block: a fixed one if there is one.
      std::stable_partition(refs.begin(), refs.end(),
                            [&](int r) { return m_.refs[static_cast<std::size_t>(r)].kind == RefKind::fixed; });
      for (std::size_t k = 1; k < refs.size(); ++k) {
        const int r = refs[k];
        if (m_.refs[static_cast<std::size_t>(r)].kind != RefKind::field) continue;
        const auto& readers = m_.readers[static_cast<std::size_t>(r)];
        if (std::any_of(readers.begin(), readers.end(), [&](const auto& x) { return x.picture != number; })) continue;
        made += give_copies(storage, {r});
      }
    }
    a.copies += made;
    if (made > 0) a.again = true;
    return made > 0;
  };

  // The changed pixels, then the colour words.
  std::vector<int> now(n);
  for (std::size_t i = 0; i < n; ++i) now[i] = eval(map, i, false);
  EditRefusal worst;
  const auto note = [&](Assign r, std::size_t i) {
    static constexpr EditFault kFault[] = {EditFault::none, EditFault::outside_rectangles, EditFault::nothing_holds,
                                           EditFault::pixel_conflict};
    const EditFault f = kFault[static_cast<int>(r)];
    if (!worst || f == worst.fault) {
      if (!worst) {
        worst.fault = f;
        worst.x = static_cast<std::int32_t>(i % static_cast<std::size_t>(map.width));
        worst.y = static_cast<std::int32_t>(i / static_cast<std::size_t>(map.width));
      }
      ++worst.count;
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (now[i] == want[i]) continue;
    const Assign r = assign(map, i, want[i], number, allow_all);
    if (r != Assign::ok) note(r, i);
  }
  if (worst.fault == EditFault::pixel_conflict && split()) return {};
  if (worst) return worst;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (eval_word(pm.palette, k, false) == words[k]) continue;
    if (pm.palette.ref < 0) {
      EditRefusal r = refusal(EditFault::palette_conflict);
      r.a = k;
      return r;
    }
    if (!pin(pm.palette.at(static_cast<std::uint32_t>(2 * k)), static_cast<std::uint8_t>(words[k] & 0xFF)) ||
        !pin(pm.palette.at(static_cast<std::uint32_t>(2 * k + 1)), static_cast<std::uint8_t>(words[k] >> 8))) {
      EditRefusal r = refusal(EditFault::palette_conflict);
      r.a = k;
      return r;
    }
  }

  // The other pixels of the picture that a pin reaches.
  for (int round = 0;; ++round) {
    const std::size_t pins_before = pinned_.size();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (eval(map, i, true) == want[i]) continue;
      ++wrong;
      const Assign r = assign(map, i, want[i], number, allow_all);
      if (r != Assign::ok) note(r == Assign::outside ? Assign::conflict : r, i);
    }
    if (worst.fault == EditFault::pixel_conflict && split()) return {};
    if (worst) return worst;
    if (wrong == 0) break;
    if (pinned_.size() == pins_before || round == kFixRounds) {
      if (split()) return {};
      EditRefusal r = refusal(EditFault::pixel_conflict);
      r.count = wrong;
      return r;
    }
  }
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (eval_word(pm.palette, k, true) != words[k]) {
      EditRefusal r = refusal(EditFault::palette_conflict);
      r.a = k;
      return r;
    }
  }

  // The changed bytes, by storage, in order.
  std::vector<std::pair<int, std::uint32_t>> changed;
  for (const auto& [storage, at] : pinned_) {
    if (m_.storages[static_cast<std::size_t>(storage)].bytes()[at] != overlay_[static_cast<std::size_t>(storage)][at]) {
      changed.emplace_back(storage, at);
    }
  }
  std::sort(changed.begin(), changed.end());
  const auto is_changed = [&](Src s) {
    if (s.ref < 0) return false;
    const Ref& r = m_.refs[static_cast<std::size_t>(s.ref)];
    return std::binary_search(changed.begin(), changed.end(), std::make_pair(r.storage, r.base + s.pos));
  };

  // Pictures that read a changed byte.
  std::set<int> readers;
  for (auto it = changed.begin(); it != changed.end();) {
    const int storage = it->first;
    auto end = it;
    while (end != changed.end() && end->first == storage) ++end;
    for (const int ref : storage_refs_[static_cast<std::size_t>(storage)]) {
      const Ref& r = m_.refs[static_cast<std::size_t>(ref)];
      for (const ArchiveModel::Reader& reader : m_.readers[static_cast<std::size_t>(ref)]) {
        if (reader.picture == number || readers.count(reader.picture)) continue;
        const auto lo = std::lower_bound(it, end, std::make_pair(storage, r.base + reader.lo));
        if (lo != end && lo->second < r.base + reader.hi) readers.insert(reader.picture);
      }
    }
    it = end;
  }

  // Which of them would show something else than they must.
  struct Disturbed {
    int picture = 0;
    bool palette = false;
    std::vector<std::size_t> pixels;
    std::set<int> refs;  // the references through which it reads changed bytes
  };
  std::vector<Disturbed> disturbed;
  for (const int q : readers) {
    const PictureModel& qm = m_.pictures[static_cast<std::size_t>(q)];
    if (!qm.made) continue;
    const auto qmap_ref = map_of(q);
    const PixelMap& qmap = *qmap_ref;
    const std::uint8_t* qwant = target_pixels(q);
    const ColourWords& qwords = target_words(q);
    Disturbed d;
    d.picture = q;
    bool moved = false;
    for (std::size_t i = 0; i < qmap.below.size(); ++i) {
      bool reads = false;
      for (std::uint32_t k = qmap.begin[i]; k < qmap.begin[i + 1] && !reads; ++k) reads = is_changed(qmap.srcs[k]);
      if (!reads) continue;
      const int before = eval(qmap, i, false);
      const int after = eval(qmap, i, true);
      if (after == before) continue;
      if (after == qwant[i]) {
        moved = true;
        continue;
      }
      d.pixels.push_back(i);
      for (std::uint32_t k = qmap.begin[i]; k < qmap.begin[i + 1]; ++k) {
        if (is_changed(qmap.srcs[k])) d.refs.insert(qmap.srcs[k].ref);
      }
    }
    for (std::size_t k = 0; k < qwords.size(); ++k) {
      const Src lo = qm.palette.at(static_cast<std::uint32_t>(2 * k)), hi = qm.palette.at(static_cast<std::uint32_t>(2 * k + 1));
      if (!is_changed(lo) && !is_changed(hi)) continue;
      const int after = eval_word(qm.palette, k, true);
      if (after == eval_word(qm.palette, k, false)) continue;
      if (after == qwords[k]) {
        moved = true;
        continue;
      }
      d.palette = true;
      if (is_changed(lo)) d.refs.insert(lo.ref);
      if (is_changed(hi)) d.refs.insert(hi.ref);
    }
    if (!d.pixels.empty() || d.palette) {
      disturbed.push_back(std::move(d));
    } else if (moved && targets_[static_cast<std::size_t>(q)] != nullptr) {
      a.touched.push_back(q);
    }
  }
  if (disturbed.empty()) return {};

  // Own copies: the storages the disturbed pictures read through other
  // references than the edited picture's, which may all move.
  std::set<int> to_copy;
  bool all_copyable = true;
  for (const Disturbed& d : disturbed) {
    for (const int ref : d.refs) {
      const int storage = m_.refs[static_cast<std::size_t>(ref)].storage;
      bool ok = !own_refs.count(ref);
      for (const int mine : own_refs) {
        const Ref& r = m_.refs[static_cast<std::size_t>(mine)];
        if (r.storage == storage && r.kind != RefKind::field) ok = false;
      }
      if (ok) {
        to_copy.insert(storage);
      } else {
        all_copyable = false;
      }
    }
  }
  if (!to_copy.empty() && all_copyable) {
    for (const int storage : to_copy) {
      std::vector<int> mine;
      for (const int r : own_refs) {
        if (m_.refs[static_cast<std::size_t>(r)].storage == storage) mine.push_back(r);
      }
      a.copies += give_copies(storage, mine);
    }
    a.again = true;
    return {};
  }
  last_disturbed_ = disturbed.front().picture;

  // The disturbed pictures' own bytes.
  for (const Disturbed& d : disturbed) {
    const auto qmap_ref = map_of(d.picture);
    const PixelMap& qmap = *qmap_ref;
    const std::uint8_t* qwant = target_pixels(d.picture);
    bool kept = !d.palette;
    const auto only_theirs = [&](Src s) { return exclusive(s, d.picture); };
    for (const std::size_t i : d.pixels) {
      if (!kept) break;
      kept = assign(qmap, i, qwant[i], d.picture, only_theirs) == Assign::ok && eval(qmap, i, true) == qwant[i];
    }
    if (!kept) {
      EditRefusal r = refusal(EditFault::disturbs);
      const int q_entry = m_.pictures[static_cast<std::size_t>(d.picture)].entry;
      const bool behind = std::any_of(d.refs.begin(), d.refs.end(),
                                      [&](int ref) { return m_.refs[static_cast<std::size_t>(ref)].entry != q_entry; });
      r.a = d.palette ? 1 : behind ? 2 : 0;
      r.b = static_cast<std::uint64_t>(d.picture);
      return r;
    }
  }
  return {};
}

SolveResult Solver::solve(int number) {
  SolveResult result;
  const PictureModel& pm = m_.pictures[static_cast<std::size_t>(number)];
  const PictureValues& original = originals_[static_cast<std::size_t>(number)];
  if (!pm.made || !original.made || pm.width != original.width || pm.height != original.height) {
    result.refusal = refusal(EditFault::original_refused);
    return result;
  }
  // Undoes the copies of a refused edit.
  const std::vector<Ref> refs_before = m_.refs;
  const std::size_t storages_before = m_.storages.size();
  const auto refuse = [&](const EditRefusal& r) {
    clear_pins();
    m_.refs = refs_before;
    m_.storages.resize(storages_before);
    rebuild_storage_refs();
    result.refusal = r;
    return result;
  };
  Attempt a;
  last_disturbed_ = -1;
  for (int round = 0;; ++round) {
    clear_pins();
    a.touched.clear();
    a.again = false;
    const EditRefusal r = attempt(number, a);
    if (r) return refuse(r);
    if (!a.again) break;
    if (round == kCopyRounds) {
      EditRefusal r = refusal(EditFault::disturbs);
      r.b = static_cast<std::uint64_t>(std::max(last_disturbed_, 0));
      return refuse(r);
    }
  }
  result.copies = a.copies;
  std::set<int> entries;
  for (const auto& [storage, at] : pinned_) {
    const Storage& s = m_.storages[static_cast<std::size_t>(storage)];
    if (s.bytes()[at] != overlay_[static_cast<std::size_t>(storage)][at]) {
      ++result.bytes;
      entries.insert(s.entry);
    }
  }
  for (std::size_t s = storages_before; s < m_.storages.size(); ++s) entries.insert(m_.storages[s].entry);
  result.entries.assign(entries.begin(), entries.end());
  for (const int q : a.touched) touched_[static_cast<std::size_t>(q)] = true;
  commit();
  return result;
}

int Solver::give_copies(int storage, const std::vector<int>& refs) {
  const StorageKind kind = m_.storages[static_cast<std::size_t>(storage)].kind;
  const int entry = m_.storages[static_cast<std::size_t>(storage)].entry;
  const std::vector<std::uint8_t> bytes = m_.storages[static_cast<std::size_t>(storage)].bytes();
  const auto add = [&](StorageKind k, std::vector<std::uint8_t> b) {
    Storage copy;
    copy.kind = k;
    copy.entry = entry;
    copy.placed = false;
    copy.original = std::move(b);
    m_.storages.push_back(std::move(copy));
    return static_cast<int>(m_.storages.size() - 1);
  };
  int made = 0;
  if (kind == StorageKind::packed) {
    // One copy of a packed sheet serves all the references given.
    const int id = add(StorageKind::packed, bytes);
    for (const int r : refs) m_.refs[static_cast<std::size_t>(r)].storage = id;
    made = 1;
  } else {
    for (const int r : refs) {
      Ref& ref = m_.refs[static_cast<std::size_t>(r)];
      const std::size_t lo = std::min<std::size_t>(ref.base, bytes.size());
      const std::size_t hi = std::min<std::size_t>(std::size_t{ref.base} + ref.extent, bytes.size());
      ref.storage = add(StorageKind::raw_copy, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(lo),
                                                                        bytes.begin() + static_cast<std::ptrdiff_t>(hi)));
      ref.base = 0;
      ++made;
    }
  }
  rebuild_storage_refs();
  return made;
}

void Solver::commit() {
  for (const auto& [storage, at] : pinned_) {
    Storage& s = m_.storages[static_cast<std::size_t>(storage)];
    if (s.current.empty()) s.current = s.original;
    s.current[at] = static_cast<std::uint8_t>(overlay_[static_cast<std::size_t>(storage)][at]);
  }
  clear_pins();
}

}  // namespace pak2bmp::pack

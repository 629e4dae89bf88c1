#include "pack/solver.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace pak2bmp::pack {

namespace {

// Rounds of copies an edit may take before it is refused.
constexpr int kCopyRounds = 4;

// Rounds of re-evaluation of the pixels that read a pinned byte.
constexpr int kFixRounds = 64;

void unique_sorted(std::vector<std::size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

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
  for (std::size_t r = 0; r < m_.refs.size(); ++r) {
    storage_refs_[static_cast<std::size_t>(m_.refs[r].storage)].push_back(static_cast<int>(r));
  }
}

const std::uint8_t* Solver::target_pixels(int number) const {
  const EditTarget* t = targets_[static_cast<std::size_t>(number)];
  return t != nullptr ? t->pixels.data() : originals_[static_cast<std::size_t>(number)].pixels.data();
}

const ColourWords& Solver::target_words(int number) const {
  const EditTarget* t = targets_[static_cast<std::size_t>(number)];
  return t != nullptr ? t->words : originals_[static_cast<std::size_t>(number)].words;
}

int Solver::pinned_value(int storage, std::uint32_t at) const {
  if (pins_.empty()) return -1;
  const auto it = pins_.find(key(storage, at));
  return it == pins_.end() ? -1 : it->second;
}

int Solver::pin_of(Src s) const {
  if (s.ref < 0 || pins_.empty()) return -1;
  const Ref& r = m_.refs[static_cast<std::size_t>(s.ref)];
  return pinned_value(r.storage, r.base + s.pos);
}

int Solver::value(Src s, bool pinned) const {
  if (s.ref == kZeroRef) return 0;
  if (s.ref < 0) return -1;
  const Ref& r = m_.refs[static_cast<std::size_t>(s.ref)];
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  if (pinned && !pins_.empty()) {
    const int p = pinned_value(r.storage, static_cast<std::uint32_t>(at));
    if (p >= 0) return p;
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
  const auto [it, added] = pins_.emplace(key(r.storage, static_cast<std::uint32_t>(at)), v);
  if (!added) return it->second == v;
  pinned_.emplace_back(r.storage, static_cast<std::uint32_t>(at));
  return true;
}

void Solver::clear_pins() {
  pins_.clear();
  pinned_.clear();
}

int Solver::eval(const PixelStack& st, bool pinned) const {
  std::size_t k = 0;
  int v = 0;
  if (st.below == Below::copy) {
    v = value(st.srcs[0], pinned);
    k = 1;
  } else if (st.below == Below::unknown) {
    v = -1;
  }
  for (; k < st.srcs.size(); ++k) {
    const int x = value(st.srcs[k], pinned);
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
Solver::Assign Solver::assign(const PixelStack& st, std::uint8_t t, int owner, const Allow& allow) {
  const auto e = static_cast<std::uint32_t>(st.srcs.size());
  const bool copied = st.below == Below::copy;
  const std::uint32_t first = copied ? 1 : 0;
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
      const Src s = st.srcs[k];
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
      const Src s = st.srcs[k];
      if (value(s, true) == 0) continue;
      if (s.ref == kFixedRef) return Assign::nothing;
      return show(s, k + 1);
    }
    // Nothing shows: the pixel shows what lies below, a copy or the cleared
    // canvas.
    if (copied) return show(st.srcs[0], first);
    if (st.below == Below::unknown) return Assign::nothing;
    if (const auto c = cover(first, true)) return *c;
    if (const auto c = cover(first, false)) return *c;
    bool unwritten = false;
    for (std::uint32_t k = first; k < e; ++k) unwritten = unwritten || st.srcs[k].ref == kZeroRef;
    return e == first ? Assign::outside : unwritten ? Assign::nothing : Assign::conflict;
  }
  for (std::uint32_t k = first; k < e; ++k) {
    const Assign a = take(st.srcs[k], 0);
    if (a != Assign::ok) return a;
  }
  if (copied) return take(st.srcs[0], 0);
  return st.below == Below::unknown ? Assign::nothing : Assign::ok;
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

void Solver::pixels_at(const PictureModel& picture, int storage, std::uint32_t at, std::vector<std::size_t>& out) const {
  for (const int r : storage_refs_[static_cast<std::size_t>(storage)]) {
    const Ref& ref = m_.refs[static_cast<std::size_t>(r)];
    if (at >= ref.base) pixels_reading(picture, r, at - ref.base, out);
  }
}

void Solver::current_of(int number, std::vector<int>& pixels, ColourWords& words) const {
  const PictureModel& pm = m_.pictures[static_cast<std::size_t>(number)];
  pixels.resize(std::size_t(pm.width) * std::size_t(pm.height));
  PixelStack st;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    stack_of(pm, i, st);
    pixels[i] = eval(st, false);
  }
  for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint16_t>(eval_word(pm.palette, k, false));
}

EditRefusal Solver::attempt(int number, Attempt& a) {
  const PictureModel& pm = m_.pictures[static_cast<std::size_t>(number)];
  const std::uint8_t* want = target_pixels(number);
  const ColourWords& words = target_words(number);
  const auto width = static_cast<std::size_t>(pm.width);
  const std::size_t n = width * static_cast<std::size_t>(pm.height);
  const auto allow_all = [](Src) { return true; };
  PixelStack st;

  std::set<int> own_refs;  // the references the picture reads through
  for (const Read& r : pm.reads) own_refs.insert(r.ref);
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

  EditRefusal worst;
  const auto note = [&](Assign r, std::size_t i) {
    static constexpr RefusalKind kFault[] = {RefusalKind::none, RefusalKind::outside_rectangles,
                                             RefusalKind::nothing_holds, RefusalKind::pixel_conflict};
    const RefusalKind f = kFault[static_cast<int>(r)];
    if (!worst) {
      worst.kind = f;
      worst.x = static_cast<std::int32_t>(i % width);
      worst.y = static_cast<std::int32_t>(i / width);
    }
    if (f == worst.kind) {
      ++worst.count;
      worst.pixels.push_back(static_cast<std::uint32_t>(i));
    }
  };

  // The changed pixels, then the colour words: against the original, or,
  // where an earlier edit moved the picture, against what it shows now.
  const PictureValues& original = originals_[static_cast<std::size_t>(number)];
  const bool moved = touched_[static_cast<std::size_t>(number)];
  std::vector<int> moved_pixels;
  ColourWords now_words = original.words;
  if (moved) current_of(number, moved_pixels, now_words);
  const auto changed_pixel = [&](std::size_t i) {
    stack_of(pm, i, st);
    const Assign r = assign(st, want[i], number, allow_all);
    if (r != Assign::ok) note(r, i);
  };
  if (moved) {
    for (std::size_t i = 0; i < n; ++i) {
      if (moved_pixels[i] != want[i]) changed_pixel(i);
    }
  } else {
    const std::uint8_t* was = original.pixels.data();
    for (std::size_t i = 0; i < n;) {
      const std::size_t at = static_cast<std::size_t>(std::mismatch(was + i, was + n, want + i).first - was);
      if (at == n) break;
      changed_pixel(at);
      i = at + 1;
    }
  }
  if (worst.kind == RefusalKind::pixel_conflict && split()) return {};
  if (worst) return worst;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (now_words[k] == words[k]) continue;
    if (pm.palette.ref < 0 ||
        !pin(pm.palette.at(static_cast<std::uint32_t>(2 * k)), static_cast<std::uint8_t>(words[k] & 0xFF)) ||
        !pin(pm.palette.at(static_cast<std::uint32_t>(2 * k + 1)), static_cast<std::uint8_t>(words[k] >> 8))) {
      EditRefusal r = refusal(RefusalKind::palette_conflict);
      r.word = static_cast<std::uint32_t>(k);
      return r;
    }
  }

  // The pixels of the picture that a pin reaches, until no new pin is made.
  std::size_t seen = 0;
  std::vector<std::size_t> reach;
  for (int round = 0; seen < pinned_.size(); ++round) {
    if (round == kFixRounds) {
      if (split()) return {};
      EditRefusal r = refusal(RefusalKind::pixel_conflict);
      r.count = 1;
      return r;
    }
    reach.clear();
    const std::size_t upto = pinned_.size();
    for (std::size_t p = seen; p < upto; ++p) pixels_at(pm, pinned_[p].first, pinned_[p].second, reach);
    seen = upto;
    unique_sorted(reach);
    for (const std::size_t i : reach) {
      stack_of(pm, i, st);
      if (eval(st, true) == want[i]) continue;
      const Assign r = assign(st, want[i], number, allow_all);
      if (r != Assign::ok) note(r == Assign::outside ? Assign::conflict : r, i);
    }
    if (worst.kind == RefusalKind::pixel_conflict && split()) return {};
    if (worst) return worst;
  }
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (pm.palette.ref >= 0 && eval_word(pm.palette, k, true) != words[k]) {
      EditRefusal r = refusal(RefusalKind::palette_conflict);
      r.word = static_cast<std::uint32_t>(k);
      return r;
    }
  }

  // The changed bytes, by storage, in order.
  std::vector<std::pair<int, std::uint32_t>> changed;
  for (const auto& [storage, at] : pinned_) {
    if (m_.storages[static_cast<std::size_t>(storage)].bytes()[at] != pinned_value(storage, at)) {
      changed.emplace_back(storage, at);
    }
  }
  std::sort(changed.begin(), changed.end());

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
    const std::uint8_t* qwant = target_pixels(q);
    const ColourWords& qwords = target_words(q);
    Disturbed d;
    d.picture = q;
    bool moved = false;
    reach.clear();
    for (const auto& [storage, at] : changed) pixels_at(qm, storage, at, reach);
    unique_sorted(reach);
    for (const std::size_t i : reach) {
      stack_of(qm, i, st);
      const int before = eval(st, false);
      const int after = eval(st, true);
      if (after == before) continue;
      if (after == qwant[i]) {
        moved = true;
        continue;
      }
      d.pixels.push_back(i);
      for (const Src& s : st.srcs) {
        const int p = pin_of(s);
        if (p >= 0 && p != value(s, false)) d.refs.insert(s.ref);
      }
    }
    for (std::size_t k = 0; k < qwords.size() && qm.palette.ref >= 0; ++k) {
      const Src lo = qm.palette.at(static_cast<std::uint32_t>(2 * k)), hi = qm.palette.at(static_cast<std::uint32_t>(2 * k + 1));
      const int after = eval_word(qm.palette, k, true);
      if (after == eval_word(qm.palette, k, false)) continue;
      if (after == qwords[k]) {
        moved = true;
        continue;
      }
      d.palette = true;
      if (pin_of(lo) >= 0) d.refs.insert(lo.ref);
      if (pin_of(hi) >= 0) d.refs.insert(hi.ref);
    }
    if (!d.pixels.empty() || d.palette) {
      disturbed.push_back(std::move(d));
    } else if (moved && targets_[static_cast<std::size_t>(q)] != nullptr) {
      a.touched.push_back(q);
    }
  }
  if (disturbed.empty()) return {};
  last_disturbed_ = disturbed.front().picture;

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

  // The disturbed pictures' own bytes.
  for (const Disturbed& d : disturbed) {
    const PictureModel& qm = m_.pictures[static_cast<std::size_t>(d.picture)];
    const std::uint8_t* qwant = target_pixels(d.picture);
    bool kept = !d.palette;
    const auto only_theirs = [&](Src s) { return exclusive(s, d.picture); };
    for (const std::size_t i : d.pixels) {
      if (!kept) break;
      stack_of(qm, i, st);
      kept = assign(st, qwant[i], d.picture, only_theirs) == Assign::ok && eval(st, true) == qwant[i];
    }
    if (!kept) {
      EditRefusal r = refusal(RefusalKind::disturbs);
      const bool behind = std::any_of(d.refs.begin(), d.refs.end(),
                                      [&](int ref) { return m_.refs[static_cast<std::size_t>(ref)].entry != qm.entry; });
      r.sharing = d.palette ? Sharing::palette : behind ? Sharing::behind_sheet : Sharing::bytes;
      r.other_picture = d.picture;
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
    result.refusal = refusal(RefusalKind::original_refused);
    return result;
  }
  // Copies change the references and add storages; a refused edit undoes
  // them.
  refs_before_.clear();
  storages_before_ = m_.storages.size();
  const auto refuse = [&](const EditRefusal& r) {
    clear_pins();
    if (!refs_before_.empty()) m_.refs = refs_before_;
    m_.storages.resize(storages_before_);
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
      EditRefusal d = refusal(RefusalKind::disturbs);
      d.other_picture = std::max(last_disturbed_, 0);
      return refuse(d);
    }
  }
  result.copies = a.copies;
  std::set<int> entries;
  for (const auto& [storage, at] : pinned_) {
    const Storage& s = m_.storages[static_cast<std::size_t>(storage)];
    if (s.bytes()[at] != pinned_value(storage, at)) {
      ++result.bytes;
      entries.insert(s.entry);
    }
  }
  for (std::size_t s = storages_before_; s < m_.storages.size(); ++s) entries.insert(m_.storages[s].entry);
  result.entries.assign(entries.begin(), entries.end());
  for (const int q : a.touched) touched_[static_cast<std::size_t>(q)] = true;
  if (result.bytes > 0) touched_[static_cast<std::size_t>(number)] = true;
  commit();
  return result;
}

int Solver::give_copies(int storage, const std::vector<int>& refs) {
  if (refs_before_.empty()) refs_before_ = m_.refs;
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
    s.current[at] = static_cast<std::uint8_t>(pinned_value(storage, at));
  }
  clear_pins();
}

}  // namespace pak2bmp::pack

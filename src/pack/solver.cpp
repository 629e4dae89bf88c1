#include "pack/solver.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace pak2bmp::pack {

namespace {

// Rounds of copies an edit may take before it is refused. A round that
// makes copies points references of the edited picture at copies that only
// they point at (a disturbed picture reading through the same reference
// gets none), and no later round copies them again; the split of the
// references a picture holds twice moves at least one as well. So the
// rounds are bounded by the references a picture reads through: at most
// four in the known layouts (the second picture of a quarter set reads
// slots 0 to 3), one round of copies each, then the solve over them. The
// edits of the sample sets take at most one. A picture that still wants
// copies after four rounds is refused as disturbing the last picture found.
constexpr int kCopyRounds = 4;

// Rounds of re-evaluation of the pixels that read a newly pinned byte. Each
// round takes only the pins the round before made, and a byte is pinned
// once, so the rounds end by themselves, and all of them together evaluate
// a pixel at most once for each byte of its stack. A second round is needed
// only where the pin a pixel takes in the first is also shown by a pixel
// that did not change (sprites over sprites that read the same bytes); one
// round settles every edit of the sample sets and the tests. 64 is far above
// any chain a layout gives and only cuts short a hostile entry's: such an
// edit is refused as a conflict.
constexpr int kFixRounds = 64;

void unique_sorted(std::vector<std::size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// What one attempt of an edit found. The copies and the split carry over
// from one attempt to the next; the rest is the attempt's own.
struct Solver::Attempt {
  int number = 0;
  const PictureModel* picture = nullptr;
  const std::uint8_t* want = nullptr;  // the target pixels
  const ColourWords* words = nullptr;  // the target colour words
  ColourWords now_words{};             // the colour words as the picture shows them now
  std::set<RefId> own_refs;            // the references the picture reads through
  EditRefusal worst;                   // the first kind of failure found, counted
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
  for (std::size_t r = 0; r < m_.refs.size(); ++r) storage_refs_[slot_of(m_.refs[r].storage)].push_back(ref_id(r));
}

const std::uint8_t* Solver::target_pixels(int number) const {
  const EditTarget* t = targets_[static_cast<std::size_t>(number)];
  return t != nullptr ? t->pixels.data() : originals_[static_cast<std::size_t>(number)].pixels.data();
}

const ColourWords& Solver::target_words(int number) const {
  const EditTarget* t = targets_[static_cast<std::size_t>(number)];
  return t != nullptr ? t->words : originals_[static_cast<std::size_t>(number)].words;
}

int Solver::pinned_value(StorageId storage, std::uint32_t at) const {
  if (pins_.empty()) return kNoPin;
  const auto it = pins_.find(key(storage, at));
  return it == pins_.end() ? kNoPin : it->second;
}

int Solver::pin_of(Src s) const {
  if (!s.is_byte() || pins_.empty()) return kNoPin;
  const Ref& r = m_.ref(s.ref);
  return pinned_value(r.storage, r.base + s.pos);
}

int Solver::value(Src s, bool pinned) const {
  if (s.kind == SrcKind::zero) return 0;
  if (!s.is_byte()) return kUnknown;
  const Ref& r = m_.ref(s.ref);
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  if (pinned && !pins_.empty()) {
    const int p = pinned_value(r.storage, static_cast<std::uint32_t>(at));
    if (p != kNoPin) return p;
  }
  const Storage& st = m_.storage(r.storage);
  return at < st.size() ? st.at(at) : kUnknown;
}

bool Solver::pin(Src s, std::uint8_t v) {
  const Ref& r = m_.ref(s.ref);
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  const Storage& st = m_.storage(r.storage);
  if (at >= st.size()) return false;
  // Entry bytes that the converter reads as a field are no pixels to change.
  if (st.kind == StorageKind::entry_bytes && st.at(at) != v) {
    for (const FieldUse& f : m_.entry(st.entry).fields) {
      if (at >= f.lo && at < f.hi) return false;
    }
  }
  const auto [it, added] = pins_.emplace(key(r.storage, static_cast<std::uint32_t>(at)), v);
  if (!added) return it->second == v;
  pinned_.push_back({r.storage, static_cast<std::uint32_t>(at)});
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
    v = kUnknown;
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
  return lo < 0 || hi < 0 ? kUnknown : lo | hi << 8;
}

template <typename Allow>
Solver::Assign Solver::assign(const PixelStack& st, std::uint8_t t, int owner, const Allow& allow) {
  const auto e = static_cast<std::uint32_t>(st.srcs.size());
  const bool copied = st.below == Below::copy;
  const std::uint32_t first = copied ? 1 : 0;
  // One source takes the value: pinned already, or pinned now when allowed,
  // or already holding it.
  const auto take = [&](Src s, std::uint8_t v) {
    if (!s.is_byte()) return s.kind == SrcKind::zero && v == 0 ? Assign::ok : Assign::nothing;
    const int p = pin_of(s);
    if (p != kNoPin) return p == v ? Assign::ok : Assign::conflict;
    if (!allow(s)) return value(s, false) == v ? Assign::ok : Assign::conflict;
    return pin(s, v) ? Assign::ok : Assign::conflict;
  };
  // Bytes that no other picture reads are changed first.
  const auto own = [&](Src s) { return s.is_byte() && exclusive(s, owner); };
  // The topmost sheet pixel above `above` that can take the value covers
  // the pixel (all of them show nothing now).
  const auto cover = [&](std::uint32_t above, bool only_own) -> std::optional<Assign> {
    for (std::uint32_t k = e; k-- > above;) {
      const Src s = st.srcs[k];
      if (!s.is_byte() || pin_of(s) != kNoPin || !allow(s) || (only_own && !own(s))) continue;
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
      if (s.kind == SrcKind::unknown) return Assign::nothing;
      return show(s, k + 1);
    }
    // Nothing shows: the pixel shows what lies below, a copy or the cleared
    // canvas.
    if (copied) return show(st.srcs[0], first);
    if (st.below == Below::unknown) return Assign::nothing;
    if (const auto c = cover(first, true)) return *c;
    if (const auto c = cover(first, false)) return *c;
    bool unwritten = false;
    for (std::uint32_t k = first; k < e; ++k) unwritten = unwritten || st.srcs[k].kind == SrcKind::zero;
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
  if (!s.is_byte()) return false;
  const Ref& r = m_.ref(s.ref);
  const std::uint64_t at = std::uint64_t{r.base} + s.pos;
  for (const RefId other : storage_refs_[slot_of(r.storage)]) {
    const Ref& o = m_.ref(other);
    for (const ArchiveModel::Reader& reader : m_.readers_of(other)) {
      if (reader.picture != number && at >= std::uint64_t{o.base} + reader.lo && at < std::uint64_t{o.base} + reader.hi) {
        return false;
      }
    }
  }
  return true;
}

void Solver::pixels_at(const PictureModel& picture, StorageId storage, std::uint32_t at,
                       std::vector<std::size_t>& out) const {
  for (const RefId r : storage_refs_[slot_of(storage)]) {
    const Ref& ref = m_.ref(r);
    if (at >= ref.base) pixels_reading(picture, r, at - ref.base, out);
  }
}

void Solver::current_of(int number, std::vector<int>& pixels, ColourWords& words) const {
  const PictureModel& pm = m_.picture(number);
  pixels.resize(std::size_t(pm.width) * std::size_t(pm.height));
  PixelStack st;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    stack_of(pm, i, st);
    pixels[i] = eval(st, false);
  }
  for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint16_t>(eval_word(pm.palette, k, false));
}

// A failure of one pixel, counted in the attempt's refusal: the first kind
// found is the one refused with, named by its first pixel and counted.
void Solver::note(Attempt& a, Assign r, std::size_t pixel) const {
  RefusalKind kind = RefusalKind::none;
  switch (r) {
    case Assign::ok: return;
    case Assign::outside: kind = RefusalKind::outside_rectangles; break;
    case Assign::nothing: kind = RefusalKind::nothing_holds; break;
    case Assign::conflict: kind = RefusalKind::pixel_conflict; break;
  }
  if (!a.worst) {
    const auto width = static_cast<std::size_t>(a.picture->width);
    a.worst.kind = kind;
    a.worst.x = static_cast<std::int32_t>(pixel % width);
    a.worst.y = static_cast<std::int32_t>(pixel / width);
  }
  if (kind == a.worst.kind) {
    ++a.worst.count;
    a.worst.pixels.push_back(static_cast<std::uint32_t>(pixel));
  }
}

// A picture that reads one block through several references of its own
// (the two halves of a pair pointing at one block) may need them apart: on
// a conflict, each reference but one that may move, and that no other
// picture reads through, gets its own copy. Once per edit; true when a copy
// was made, and the edit is then solved again.
bool Solver::split_own_refs(Attempt& a) {
  if (a.split) return false;
  a.split = true;
  std::map<StorageId, std::vector<RefId>> by_storage;
  for (const RefId r : a.own_refs) by_storage[m_.ref(r).storage].push_back(r);
  int made = 0;
  for (auto& [storage, refs] : by_storage) {
    if (refs.size() < 2) continue;
    // The one that keeps the block: a fixed one if there is one.
    std::stable_partition(refs.begin(), refs.end(), [&](RefId r) { return m_.ref(r).kind == RefKind::fixed; });
    for (std::size_t k = 1; k < refs.size(); ++k) {
      const RefId r = refs[k];
      if (m_.ref(r).kind != RefKind::field) continue;
      const auto& readers = m_.readers_of(r);
      if (std::any_of(readers.begin(), readers.end(), [&](const auto& x) { return x.picture != a.number; })) continue;
      made += give_copies(storage, {r});
    }
  }
  a.copies += made;
  if (made > 0) a.again = true;
  return made > 0;
}

// After a pass over pixels: a conflict that a split of the picture's own
// references may resolve ends the attempt to be made again; any other
// failure ends it refused.
Solver::Stop Solver::end_on_conflict(Attempt& a) {
  if (a.worst.kind == RefusalKind::pixel_conflict && split_own_refs(a)) return EditRefusal{};
  if (a.worst) return a.worst;
  return std::nullopt;
}

// Phase 1 of 6: the bytes the edit changes.
//   Bytes changed: a pin on a byte of a stack of every pixel the edit
//     changes (assign(): the sheet pixel that shows, or one above it, or all
//     of them for 0), on the two bytes of every colour word it changes, and
//     on bytes for the pixels of its own picture that those pins reach and
//     that would then show something else than the edit.
//   Read by: the edited picture only, here; the other readers are the
//     phases after this one.
//   Refused: a pixel whose stack cannot take its value (outside every
//     rectangle, nothing that holds a byte, a conflict among its pins), a
//     colour word whose bytes are pinned otherwise as pixels; a conflict
//     first splits references the picture holds twice, once.
Solver::Stop Solver::pin_edit(Attempt& a) {
  pin_changed_pixels(a);
  if (Stop s = end_on_conflict(a)) return s;
  if (Stop s = pin_colour_words(a)) return s;
  if (Stop s = settle_own_pixels(a)) return s;
  return check_colour_words(a);
}

// The changed pixels, in row order: against the original, or, where an
// earlier edit moved the picture, against what it shows now.
void Solver::pin_changed_pixels(Attempt& a) {
  const PictureModel& pm = *a.picture;
  const std::size_t n = std::size_t(pm.width) * std::size_t(pm.height);
  const PictureValues& original = originals_[static_cast<std::size_t>(a.number)];
  // An edit of another size (a rebuilt composite) is compared with what the
  // picture shows now, as one an earlier edit moved.
  const bool moved = touched_[static_cast<std::size_t>(a.number)] || pm.width != original.width ||
                     pm.height != original.height;
  std::vector<int> moved_pixels;
  a.now_words = original.words;
  if (moved) current_of(a.number, moved_pixels, a.now_words);
  PixelStack st;
  const auto allow_all = [](Src) { return true; };
  const auto changed_pixel = [&](std::size_t i) {
    stack_of(pm, i, st);
    note(a, assign(st, a.want[i], a.number, allow_all), i);
  };
  if (moved) {
    for (std::size_t i = 0; i < n; ++i) {
      if (moved_pixels[i] != a.want[i]) changed_pixel(i);
    }
    return;
  }
  // Runs of pixels alike are compared many at a time.
  constexpr std::size_t kRun = 64;
  const std::uint8_t* was = original.pixels.data();
  for (std::size_t i = 0; i < n;) {
    if (i + kRun <= n && std::memcmp(was + i, a.want + i, kRun) == 0) {
      i += kRun;
      continue;
    }
    for (const std::size_t end = std::min(n, i + kRun); i < end; ++i) {
      if (was[i] != a.want[i]) changed_pixel(i);
    }
  }
}

// Each changed colour word pins its two bytes.
Solver::Stop Solver::pin_colour_words(Attempt& a) {
  const Src palette = a.picture->palette;
  const ColourWords& words = *a.words;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (a.now_words[k] == words[k]) continue;
    if (!palette.is_byte() || !pin(palette.at(static_cast<std::uint32_t>(2 * k)), static_cast<std::uint8_t>(words[k] & 0xFF)) ||
        !pin(palette.at(static_cast<std::uint32_t>(2 * k + 1)), static_cast<std::uint8_t>(words[k] >> 8))) {
      EditRefusal r = refusal(RefusalKind::palette_conflict);
      r.word = static_cast<std::uint32_t>(k);
      return r;
    }
  }
  return std::nullopt;
}

// The pixels of the picture that a pin reaches, round after round until no
// new pin is made: one that no longer shows its target gets pins of its own
// by the same rule (a pixel outside every rectangle shows 0 whatever the
// bytes, so reaching it is a conflict).
Solver::Stop Solver::settle_own_pixels(Attempt& a) {
  const PictureModel& pm = *a.picture;
  const auto allow_all = [](Src) { return true; };
  PixelStack st;
  std::size_t seen = 0;
  std::vector<std::size_t> reach;
  for (int round = 0; seen < pinned_.size(); ++round) {
    if (round == kFixRounds) {
      if (split_own_refs(a)) return EditRefusal{};
      EditRefusal r = refusal(RefusalKind::pixel_conflict);
      r.count = 1;
      return r;
    }
    reach.clear();
    const std::size_t upto = pinned_.size();
    for (std::size_t p = seen; p < upto; ++p) pixels_at(pm, pinned_[p].storage, pinned_[p].at, reach);
    seen = upto;
    unique_sorted(reach);
    for (const std::size_t i : reach) {
      stack_of(pm, i, st);
      if (eval(st, true) == a.want[i]) continue;
      const Assign r = assign(st, a.want[i], a.number, allow_all);
      note(a, r == Assign::outside ? Assign::conflict : r, i);
    }
    if (Stop s = end_on_conflict(a)) return s;
  }
  return std::nullopt;
}

// Every colour word, with the pins made, is the edit's.
Solver::Stop Solver::check_colour_words(const Attempt& a) const {
  const Src palette = a.picture->palette;
  for (std::size_t k = 0; k < a.words->size(); ++k) {
    if (palette.is_byte() && eval_word(palette, k, true) != (*a.words)[k]) {
      EditRefusal r = refusal(RefusalKind::palette_conflict);
      r.word = static_cast<std::uint32_t>(k);
      return r;
    }
  }
  return std::nullopt;
}

// Phase 2 of 6: the pinned bytes that hold another value than the storage
// does now, by storage and position. Pins that keep a byte's value change
// nothing and disturb no one.
std::vector<Solver::Place> Solver::changed_bytes() const {
  std::vector<Place> changed;
  for (const Place& p : pinned_) {
    if (m_.storage(p.storage).at(p.at) != pinned_value(p.storage, p.at)) changed.push_back(p);
  }
  std::sort(changed.begin(), changed.end());
  return changed;
}

// Phase 3 of 6: who reads them. Every picture other than the edited one
// whose reads (through any reference to the storage) cover a changed byte:
// pictures of the same entry through shared blocks, later entries through
// the staircase, entry 793 through 792's palette.
std::set<int> Solver::readers_of(const std::vector<Place>& changed, int number) const {
  std::set<int> readers;
  for (auto it = changed.begin(); it != changed.end();) {
    const StorageId storage = it->storage;
    auto end = it;
    while (end != changed.end() && end->storage == storage) ++end;
    for (const RefId ref : storage_refs_[slot_of(storage)]) {
      const Ref& r = m_.ref(ref);
      for (const ArchiveModel::Reader& reader : m_.readers_of(ref)) {
        if (reader.picture == number || readers.count(reader.picture)) continue;
        const auto lo = std::lower_bound(it, end, Place{storage, r.base + reader.lo});
        if (lo != end && lo->at < r.base + reader.hi) readers.insert(reader.picture);
      }
    }
    it = end;
  }
  return readers;
}

// Phase 4 of 6: what that disturbs. A reader whose pixels or colour words,
// evaluated with the pins, differ from before and from its target (its own
// edit, or its original) is disturbed, with the references through which it
// reads the changed bytes. One that only moves towards its own edit is not:
// it is noted as touched, so that a later refusal of its edit solves the
// pass again.
std::vector<Solver::Disturbed> Solver::disturbed_by(const std::vector<Place>& changed, const std::set<int>& readers,
                                                    Attempt& a) {
  std::vector<Disturbed> disturbed;
  PixelStack st;
  std::vector<std::size_t> reach;
  for (const int q : readers) {
    const PictureModel& qm = m_.picture(q);
    if (!qm.made) continue;
    const std::uint8_t* qwant = target_pixels(q);
    const ColourWords& qwords = target_words(q);
    Disturbed d;
    d.picture = q;
    bool moved = false;
    reach.clear();
    for (const Place& p : changed) pixels_at(qm, p.storage, p.at, reach);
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
        if (p != kNoPin && p != value(s, false)) d.refs.insert(s.ref);
      }
    }
    for (std::size_t k = 0; k < qwords.size() && qm.palette.is_byte(); ++k) {
      const Src lo = qm.palette.at(static_cast<std::uint32_t>(2 * k)), hi = qm.palette.at(static_cast<std::uint32_t>(2 * k + 1));
      const int after = eval_word(qm.palette, k, true);
      if (after == eval_word(qm.palette, k, false)) continue;
      if (after == qwords[k]) {
        moved = true;
        continue;
      }
      d.palette = true;
      if (pin_of(lo) != kNoPin) d.refs.insert(lo.ref);
      if (pin_of(hi) != kNoPin) d.refs.insert(hi.ref);
    }
    if (!d.pixels.empty() || d.palette) {
      disturbed.push_back(std::move(d));
    } else if (moved && targets_[static_cast<std::size_t>(q)] != nullptr) {
      a.touched.push_back(q);
    }
  }
  return disturbed;
}

// Phase 5 of 6: the copies. Where every disturbed picture reads the changed
// bytes through references other than the edited picture's, and every
// reference of the edited picture to those storages may move (a directory
// slot, ADV bytes 4-6), the edited picture's references to each such
// storage are pointed at an own copy of it, and the edit is solved again
// over the copies (true). Otherwise nothing is copied (false): a copy does
// not help a picture that reads through the same reference, or through
// the staircase.
bool Solver::give_copies_for(const std::vector<Disturbed>& disturbed, Attempt& a) {
  std::set<StorageId> to_copy;
  bool all_copyable = true;
  for (const Disturbed& d : disturbed) {
    for (const RefId ref : d.refs) {
      const StorageId storage = m_.ref(ref).storage;
      bool ok = !a.own_refs.count(ref);
      for (const RefId mine : a.own_refs) {
        const Ref& r = m_.ref(mine);
        if (r.storage == storage && r.kind != RefKind::field) ok = false;
      }
      if (ok) {
        to_copy.insert(storage);
      } else {
        all_copyable = false;
      }
    }
  }
  if (to_copy.empty() || !all_copyable) return false;
  for (const StorageId storage : to_copy) {
    std::vector<RefId> mine;
    for (const RefId r : a.own_refs) {
      if (m_.ref(r).storage == storage) mine.push_back(r);
    }
    a.copies += give_copies(storage, mine);
  }
  a.again = true;
  return true;
}

// Phase 6 of 6: the adjustment. Each disturbed picture keeps every value it
// must show by pins on bytes that only it reads (assign() restricted to its
// exclusive bytes: the upper sheet of a quarter set's second picture over a
// changed first one). A picture that cannot, or whose palette would change,
// refuses the edit, naming it and how it shares the bytes.
EditRefusal Solver::adjust_others(const std::vector<Disturbed>& disturbed) {
  PixelStack st;
  for (const Disturbed& d : disturbed) {
    const PictureModel& qm = m_.picture(d.picture);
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
      const bool behind =
          std::any_of(d.refs.begin(), d.refs.end(), [&](RefId ref) { return m_.ref(ref).entry != qm.entry; });
      r.sharing = d.palette ? Sharing::palette : behind ? Sharing::behind_sheet : Sharing::bytes;
      r.other_picture = d.picture;
      return r;
    }
  }
  return {};
}

EditRefusal Solver::attempt(Attempt& a) {
  a.picture = &m_.picture(a.number);
  a.want = target_pixels(a.number);
  a.words = &target_words(a.number);
  a.own_refs.clear();
  for (const Read& r : a.picture->reads) a.own_refs.insert(r.ref);
  a.worst = {};

  if (Stop s = pin_edit(a)) return *s;
  const std::vector<Place> changed = changed_bytes();
  const std::set<int> readers = readers_of(changed, a.number);
  const std::vector<Disturbed> disturbed = disturbed_by(changed, readers, a);
  if (disturbed.empty()) return {};
  last_disturbed_ = disturbed.front().picture;
  if (give_copies_for(disturbed, a)) return {};
  return adjust_others(disturbed);
}

SolveResult Solver::solve(int number) {
  SolveResult result;
  const PictureModel& pm = m_.picture(number);
  const PictureValues& original = originals_[static_cast<std::size_t>(number)];
  if (!pm.made || !original.made) {
    result.refusal = refusal(RefusalKind::original_refused);
    return result;
  }
  // The edit must have the picture's size (one of another size is rebuilt).
  if (const EditTarget* t = targets_[static_cast<std::size_t>(number)];
      t != nullptr && (t->width != pm.width || t->height != pm.height)) {
    result.refusal = refusal(RefusalKind::size_differs);
    result.refusal.edit_width = t->width;
    result.refusal.edit_height = t->height;
    result.refusal.width = pm.width;
    result.refusal.height = pm.height;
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
  a.number = number;
  last_disturbed_ = -1;
  for (int round = 0;; ++round) {
    clear_pins();
    a.touched.clear();
    a.again = false;
    const EditRefusal r = attempt(a);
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
  for (const Place& p : pinned_) {
    const Storage& s = m_.storage(p.storage);
    if (s.at(p.at) != pinned_value(p.storage, p.at)) {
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

int Solver::give_copies(StorageId storage, const std::vector<RefId>& refs) {
  if (refs_before_.empty()) refs_before_ = m_.refs;
  const StorageKind kind = m_.storage(storage).kind;
  const int entry = m_.storage(storage).entry;
  const std::vector<std::uint8_t> bytes = m_.storage(storage).bytes();
  const auto add = [&](StorageKind k, std::vector<std::uint8_t> b) {
    Storage copy;
    copy.kind = k;
    copy.entry = entry;
    copy.placed = false;
    copy.original = std::move(b);
    m_.storages.push_back(std::move(copy));
    return storage_id(m_.storages.size() - 1);
  };
  int made = 0;
  if (kind == StorageKind::packed) {
    // One copy of a packed sheet serves all the references given.
    const StorageId id = add(StorageKind::packed, bytes);
    for (const RefId r : refs) m_.ref(r).storage = id;
    made = 1;
  } else {
    for (const RefId r : refs) {
      Ref& ref = m_.ref(r);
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
  for (const Place& p : pinned_) {
    // A pin of a storage's byte, as a patch of it (a storage copied whole
    // takes it into the copy).
    Storage& s = m_.storage(p.storage);
    const auto v = static_cast<std::uint8_t>(pinned_value(p.storage, p.at));
    if (!s.current.empty() && s.patch.empty()) {
      s.current[p.at] = v;
    } else {
      s.patch[p.at] = v;
    }
  }
  clear_pins();
}

}  // namespace pak2bmp::pack

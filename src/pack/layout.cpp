#include "pack/layout.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "convert/workspace.hpp"
#include "imaging/flagrun_encode.hpp"
#include "pack/parallel.hpp"

namespace pak2bmp::pack {

namespace {

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& decoded) {
  std::vector<std::uint8_t> out(flagrun_bound(decoded.size()));
  const EncodeResult r = flagrun_encode(decoded, out);
  out.resize(r.status == EncodeStatus::ok ? r.length : 0);
  return out;
}

struct Range {
  std::uint64_t lo = 0, hi = 0;
  bool overlaps(const Range& o) const { return lo < o.hi && o.lo < hi; }
};

enum class Place { keep, in_place, splice, append };

struct Plan {
  Place place = Place::keep;
  bool fixed = false;     // a reference sits at a fixed position: it cannot move
  bool low_byte = false;  // slot 0 points at it
  Range old;              // its coding in the entry as it was
  std::vector<std::uint8_t> bytes;
  std::uint64_t at = 0;   // where it lands
};

EditRefusal entry_fault(RefusalKind f, int entry) {
  EditRefusal r = refusal(f);
  r.entry = entry;
  return r;
}

// The new bytes of entry j, or why it cannot have them.
EditRefusal lay_out_entry(const ArchiveModel& m, int j, std::vector<std::uint8_t>& out) {
  const EntryModel& e = m.entry(j);
  const Storage& own = m.storage(e.storage);
  out = own.bytes();

  std::map<StorageId, std::vector<RefId>> refs_of;  // storage -> the entry's references to it
  for (std::size_t r = 0; r < m.refs.size(); ++r) {
    if (m.refs[r].entry == j) refs_of[m.refs[r].storage].push_back(ref_id(r));
  }
  std::map<StorageId, Plan> plans;
  for (const auto& [storage, refs] : refs_of) {
    const Storage& s = m.storage(storage);
    if (s.kind == StorageKind::entry_bytes) continue;
    Plan p;
    for (const RefId r : refs) {
      p.fixed = p.fixed || m.ref(r).kind == RefKind::fixed;
      p.low_byte = p.low_byte || m.ref(r).low_byte_kept;
    }
    if (s.kind == StorageKind::raw_copy) {
      p.place = Place::append;
      p.bytes = s.bytes();
    } else if (!s.placed) {
      p.place = Place::append;
      p.bytes = encode(s.bytes());
    } else {
      p.old = {s.offset, std::uint64_t{s.offset} + s.coded};
      if (s.changed()) {
        p.bytes = encode(s.bytes());
        // A coding that ends the entry may grow where it is.
        const bool room = p.bytes.size() <= s.coded || p.old.hi >= own.bytes().size();
        p.place = room ? Place::in_place : p.fixed ? Place::splice : Place::append;
      }
    }
    plans[storage] = std::move(p);
  }

  // Codings written where they were may not overlap what others read: the
  // fields, the unpacked blocks, the other codings. A movable coding in the
  // way moves to the end (its bytes as they were).
  std::vector<Range> fixed_uses;
  for (const FieldUse& f : e.fields) fixed_uses.push_back({f.lo, f.hi});
  if (const auto it = refs_of.find(e.storage); it != refs_of.end()) {
    for (const RefId r : it->second) {
      const Ref& ref = m.ref(r);
      fixed_uses.push_back({ref.base, std::uint64_t{ref.base} + ref.extent});
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    const bool fixed_pass = pass == 0;
    for (auto& entry : plans) {
      const StorageId storage = entry.first;
      Plan& p = entry.second;
      if (p.fixed != fixed_pass || (p.place != Place::in_place && p.place != Place::splice)) continue;
      // A field the coding overlaps must keep its value: the kind byte of an
      // ADV two-half entry is the first byte of its left sheet's coding, the
      // lowest byte of a decoded length that does not change.
      const auto keeps = [&](const Range& u) {
        for (std::uint64_t at = std::max(u.lo, p.old.lo); at < std::min(u.hi, p.old.hi); ++at) {
          const std::uint64_t k = at - p.old.lo;
          if (k >= p.bytes.size() || at >= out.size() || p.bytes[k] != out[at]) return false;
        }
        return true;
      };
      bool blocked = std::any_of(fixed_uses.begin(), fixed_uses.end(),
                                 [&](const Range& u) { return u.overlaps(p.old) && !keeps(u); });
      for (auto& [other, q] : plans) {
        if (other == storage || q.place == Place::append || !q.old.overlaps(p.old)) continue;
        if (!q.fixed) {
          if (q.place == Place::keep) q.bytes.assign(own.original.begin() + static_cast<std::ptrdiff_t>(q.old.lo),
                                                     own.original.begin() + static_cast<std::ptrdiff_t>(q.old.hi));
          q.place = Place::append;
        } else {
          blocked = true;
        }
      }
      if (blocked) {
        if (p.fixed) return entry_fault(RefusalKind::cannot_place, j);
        p.place = Place::append;
      }
    }
  }

  // A growing coding at a fixed place pushes the bytes after it back.
  std::uint64_t splice_end = out.size() + 1;
  std::int64_t delta = 0;
  for (auto& [storage, p] : plans) {
    if (p.place != Place::splice) continue;
    splice_end = p.old.hi;
    delta = static_cast<std::int64_t>(p.bytes.size()) - static_cast<std::int64_t>(p.old.hi - p.old.lo);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(p.old.hi), static_cast<std::size_t>(delta), std::uint8_t{0});
    std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(p.old.lo));
    p.at = p.old.lo;
    break;
  }
  const auto moved = [&](std::uint64_t pos) { return pos >= splice_end ? pos + static_cast<std::uint64_t>(delta) : pos; };
  for (auto& [storage, p] : plans) {
    if (p.place == Place::keep) p.at = moved(p.old.lo);
    if (p.place != Place::in_place) continue;
    p.at = moved(p.old.lo);
    if (out.size() < p.at + p.bytes.size()) out.resize(p.at + p.bytes.size());
    std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(p.at));
  }
  for (auto& [storage, p] : plans) {
    if (p.place != Place::append) continue;
    if (p.low_byte && !out.empty()) {
      while ((out.size() & 0xFF) != out[0]) out.push_back(0);
    }
    p.at = out.size();
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  }

  // The offset fields of the entry, pointing where their blocks now are.
  for (const auto& [storage, refs] : refs_of) {
    for (const RefId r : refs) {
      const Ref& ref = m.ref(r);
      if (ref.kind != RefKind::field) continue;
      const std::uint64_t target = storage == e.storage ? moved(ref.base) : plans[storage].at;
      const std::uint64_t field = moved(ref.field);
      if (field + 3 > out.size()) return entry_fault(RefusalKind::cannot_place, j);
      if (le24(out, field) == target) continue;
      if (ref.low_byte_kept && (target & 0xFF) != out[0]) return entry_fault(RefusalKind::cannot_place, j);
      set_le24(out, field, static_cast<std::uint32_t>(target));
    }
  }
  if (out.size() > kEntryBufSize) {
    EditRefusal r = entry_fault(RefusalKind::entry_too_large, j);
    r.length = out.size();
    r.limit = kEntryBufSize;
    return r;
  }
  return {};
}

// The bytes of a rebuilt entry, with the kept bytes of its old sheet as
// the edits after the rebuild left them.
std::vector<std::uint8_t> rebuilt_bytes(const ArchiveModel& m, const Rebuilt& r) {
  if (!r.old_sheet) return r.entry;
  const std::vector<std::uint8_t>& now = m.storage(*r.old_sheet).bytes();
  std::vector<std::uint8_t> decoded = r.decoded;
  bool changed = false;
  for (const std::uint32_t pos : r.kept) {
    if (pos < now.size() && pos < decoded.size() && decoded[pos] != now[pos]) {
      decoded[pos] = now[pos];
      changed = true;
    }
  }
  if (!changed) return r.entry;
  std::vector<std::uint8_t> out(r.entry.begin(), r.entry.begin() + static_cast<std::ptrdiff_t>(r.sheet_at));
  const std::vector<std::uint8_t> coded = encode(decoded);
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

}  // namespace

Layout lay_out(const ArchiveModel& m, Bytes archive, Bytes index, const std::map<int, Rebuilt>& rebuilt, int jobs) {
  Layout result;
  const Schedule& schedule = *m.schedule;
  // The entries an edit touched: a changed storage, a moved reference.
  std::vector<bool> dirty(m.entries.size(), false);
  for (const Storage& s : m.storages) {
    if (s.touched() || !s.placed) dirty[static_cast<std::size_t>(s.entry)] = true;
  }
  for (const Ref& r : m.refs) {
    if (r.storage != r.home_storage) dirty[static_cast<std::size_t>(r.entry)] = true;
  }
  for (const auto& [j, r] : rebuilt) {
    if (j >= 0 && static_cast<std::size_t>(j) < dirty.size()) dirty[static_cast<std::size_t>(j)] = true;
  }
  // Each changed entry's new bytes (its sheets encoded), side by side.
  std::vector<int> todo;
  for (int j = 0; j < schedule.entries; ++j) {
    if (m.entry(j).read && dirty[static_cast<std::size_t>(j)]) todo.push_back(j);
  }
  std::vector<std::vector<std::uint8_t>> made(todo.size());
  std::vector<EditRefusal> made_why(todo.size());
  parallel_for(jobs, todo.size(), [&](std::size_t k) {
    const int j = todo[k];
    if (const auto it = rebuilt.find(j); it != rebuilt.end()) {
      made[k] = rebuilt_bytes(m, it->second);
    } else {
      made_why[k] = lay_out_entry(m, j, made[k]);
    }
  });
  std::vector<std::pair<int, std::vector<std::uint8_t>>> changed;
  for (std::size_t k = 0; k < todo.size(); ++k) {
    const int j = todo[k];
    const EntryModel& e = m.entry(j);
    const std::vector<std::uint8_t>& original = m.storage(e.storage).original;
    std::vector<std::uint8_t> bytes = std::move(made[k]);
    EditRefusal why = std::move(made_why[k]);
    if (!why && bytes.size() > kEntryBufSize) {
      why = entry_fault(RefusalKind::entry_too_large, j);
      why.length = bytes.size();
      why.limit = kEntryBufSize;
    }
    const bool differs = why || bytes != original;
    if (!differs) continue;
    if (!why && !e.whole) {
      why = entry_fault(RefusalKind::entry_damaged, j);
      why.loaded = original.size();
      why.length = e.end >= e.start ? e.end - e.start : 0;
    }
    if (!why && e.has_refused && bytes.size() > original.size()) {
      why = entry_fault(RefusalKind::entry_may_not_grow, j);
    }
    // Another entry the converter reads may not share its bytes, and no
    // boundary of the table may lie inside it.
    for (int k = 0; k < schedule.entries && !why; ++k) {
      const EntryModel& o = m.entries[static_cast<std::size_t>(k)];
      if (k == j || !o.read || o.end <= o.start) continue;
      if (o.start < e.end && e.start < o.end) {
        why = entry_fault(RefusalKind::entry_shared, j);
        why.other_entry = k;
      }
    }
    for (int v = 0; v <= schedule.entries && !why; ++v) {
      const std::uint64_t value = le32(index, 4 * std::uint64_t(schedule.table_start + v)).value_or(0);
      if (value > e.start && value < e.end) {
        why = entry_fault(RefusalKind::entry_shared, j);
        why.other_entry = std::min(v, schedule.entries - 1);
      }
    }
    if (why) {
      result.failures.push_back({j, why});
      continue;
    }
    changed.emplace_back(j, std::move(bytes));
  }
  result.index.assign(index.begin(), index.end());
  if (changed.empty()) {
    result.archive.assign(archive.begin(), archive.end());
    return result;
  }

  // Where a byte of the old archive lands: behind it, every changed entry
  // that ends at or before it has grown or shrunk.
  std::sort(changed.begin(), changed.end(), [&](const auto& a, const auto& b) {
    return m.entries[static_cast<std::size_t>(a.first)].start < m.entries[static_cast<std::size_t>(b.first)].start;
  });
  std::vector<std::pair<std::uint64_t, std::int64_t>> shifts;  // (end of entry, growth so far)
  std::int64_t growth = 0;
  for (const auto& [j, bytes] : changed) {
    const EntryModel& e = m.entries[static_cast<std::size_t>(j)];
    growth += static_cast<std::int64_t>(bytes.size()) - static_cast<std::int64_t>(e.end - e.start);
    shifts.emplace_back(e.end, growth);
  }
  const std::uint64_t file_size = archive.size();
  const auto moved = [&](std::uint64_t value) -> std::int64_t {
    // Values past the end of the file point at nothing and stay.
    if (value > file_size) return static_cast<std::int64_t>(value);
    const auto it = std::upper_bound(shifts.begin(), shifts.end(), value,
                                     [](std::uint64_t v, const auto& s) { return v < s.first; });
    return static_cast<std::int64_t>(value) + (it == shifts.begin() ? 0 : std::prev(it)->second);
  };
  bool fits = true;
  for (int v = 0; v <= schedule.entries && growth != 0; ++v) {
    const auto value = le32(result.index, 4 * std::uint64_t(schedule.table_start + v));
    if (!value || moved(*value) < 0 || moved(*value) > 0xFFFFFFFFll) fits = false;
  }
  if (!fits) {
    for (const auto& [j, bytes] : changed) result.failures.push_back({j, refusal(RefusalKind::index_short)});
    result.archive.assign(archive.begin(), archive.end());
    return result;
  }
  for (int v = 0; v <= schedule.entries && growth != 0; ++v) {
    const std::uint64_t at = 4 * std::uint64_t(schedule.table_start + v);
    set_le32(result.index, at, static_cast<std::uint32_t>(moved(*le32(result.index, at))));
  }

  // The new archive: the old bytes with each changed entry's replaced.
  result.archive.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(archive.size()) + growth));
  std::uint64_t copied = 0;
  for (const auto& [j, bytes] : changed) {
    const EntryModel& e = m.entries[static_cast<std::size_t>(j)];
    result.archive.insert(result.archive.end(), archive.begin() + static_cast<std::ptrdiff_t>(copied),
                          archive.begin() + static_cast<std::ptrdiff_t>(e.start));
    result.archive.insert(result.archive.end(), bytes.begin(), bytes.end());
    copied = e.end;
    result.changed_entries.push_back(j);
  }
  result.archive.insert(result.archive.end(), archive.begin() + static_cast<std::ptrdiff_t>(copied), archive.end());
  return result;
}

}  // namespace pak2bmp::pack

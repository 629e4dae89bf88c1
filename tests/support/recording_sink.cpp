/*
 * Keeps in memory what a conversion walk reports, builds archive sets for such walks to read, and
 * compares two recorded walks. A test fills a workspace through load_archive, or takes the raw
 * bytes from archive_files, and both go through files_of, so they lay out identical sets. The walk
 * then calls the sink, which appends to its public lists in call order. Because those lists are
 * never cleared here, a sink reused for a second walk holds the results of both.
 */
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/archive.hpp"
#include "output/names.hpp"
#include "output/wording.hpp"

namespace pak2bmp {

std::ostream& operator<<(std::ostream& os, const Fault& fault) {
  return os << "fault " << static_cast<int>(fault.kind) << " (" << describe(fault) << ")";
}

}  // namespace pak2bmp

namespace pak2bmp::test {

void RecordingSink::countdown(int remaining, int digits) {
  countdowns.push_back(remaining);
  // Only the digits of the latest call are kept, while the remaining counts pile up.
  countdown_digits = digits;
}

void RecordingSink::save(const Picture& picture, const PictureInfo& info) {
  SavedPicture p;
  p.name = output_name(info.tag, info.number);
  p.number = info.number;
  p.entry = info.entry;
  p.layout = std::string(info.layout);
  p.width = picture.width;
  p.height = picture.height;
  // The bytes are copied into the record's own vectors, so later changes to the caller's picture
  // cannot alter what was saved.
  p.pixels.assign(picture.pixels.begin(), picture.pixels.end());
  p.palette.assign(picture.palette.begin(), picture.palette.end());
  pictures.push_back(std::move(p));
}

void RecordingSink::refuse(const Refusal& r) {
  refusals.push_back({output_name(r.tag, r.number), r.number, r.entry, r.fault});
}

void RecordingSink::warn(int entry, const Fault& fault) { warnings.emplace_back(entry, fault); }

// With `only` unset every number is wanted; with an empty set none is. The tag plays no part.
bool RecordingSink::wanted(std::string_view, int number) { return !only || only->count(number) > 0; }

void RecordingSink::pass_over(const PictureInfo& info) { passed_over.push_back(info.number); }

// A failed ASSERT leaves this function only, and the calling test goes on. The size checks come
// before the loops because these index both lists by the same i.
void expect_chosen_as_in_full(const RecordingSink& full, const RecordingSink& chosen) {
  ASSERT_TRUE(chosen.only.has_value());
  const std::set<int>& only = *chosen.only;
  std::string which;
  for (const int n : only) which += std::to_string(n) + " ";
  SCOPED_TRACE("chosen: " + which);
  EXPECT_EQ(chosen.countdowns, full.countdowns);
  ASSERT_EQ(chosen.warnings.size(), full.warnings.size());
  for (std::size_t i = 0; i < full.warnings.size(); ++i) {
    EXPECT_EQ(chosen.warnings[i].first, full.warnings[i].first);
    EXPECT_EQ(chosen.warnings[i].second.kind, full.warnings[i].second.kind);
  }
  // These pointers refer into `full`, which stays unchanged here. They keep the full walk's order,
  // so the chosen walk must also save in that order.
  std::vector<const SavedPicture*> want;
  for (const SavedPicture& p : full.pictures) {
    if (only.count(p.number)) want.push_back(&p);
  }
  ASSERT_EQ(chosen.pictures.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const SavedPicture& got = chosen.pictures[i];
    SCOPED_TRACE(want[i]->name);
    EXPECT_EQ(got.name, want[i]->name);
    EXPECT_EQ(got.entry, want[i]->entry);
    EXPECT_EQ(got.layout, want[i]->layout);
    EXPECT_EQ(got.width, want[i]->width);
    EXPECT_EQ(got.height, want[i]->height);
    EXPECT_TRUE(got.pixels == want[i]->pixels) << "the pixels differ";
    EXPECT_TRUE(got.palette == want[i]->palette) << "the palette differs";
  }
  std::vector<const SavedRefusal*> refused;
  for (const SavedRefusal& r : full.refusals) {
    if (only.count(r.number)) refused.push_back(&r);
  }
  ASSERT_EQ(chosen.refusals.size(), refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(chosen.refusals[i].name, refused[i]->name);
    EXPECT_EQ(chosen.refusals[i].fault.kind, refused[i]->fault.kind);
  }
  // Pictures and refusals sit in separate lists, so their numbers are merged and sorted, while
  // passed_over is compared as recorded and must already ascend. With pictures 0, 1, 3, a refusal
  // 2 and `only` {1}, it must be 0, 2, 3.
  std::vector<int> others;
  for (const SavedPicture& p : full.pictures) {
    if (!only.count(p.number)) others.push_back(p.number);
  }
  for (const SavedRefusal& r : full.refusals) {
    if (!only.count(r.number)) others.push_back(r.number);
  }
  std::sort(others.begin(), others.end());
  EXPECT_EQ(chosen.passed_over, others);
}

// Grows the vector when needed, filling any gap with zeros, and drops higher bits: 0x1234 at
// position 4 of an empty vector gives 00 00 00 00 34 12.
void put_le16(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value) {
  if (v.size() < pos + 2) v.resize(pos + 2);
  for (int i = 0; i < 2; ++i) v[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_le24(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value) {
  if (v.size() < pos + 3) v.resize(pos + 3);
  for (int i = 0; i < 3; ++i) v[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_le32(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value) {
  if (v.size() < pos + 4) v.resize(pos + 4);
  for (int i = 0; i < 4; ++i) v[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// For 0 0 5 5 0 the head is 05 00 00 and byte3, then comes control byte 28 (bits 0x20 and 0x08)
// with literals 05 00. The length field has 24 bits, so longer input would lose its top bits.
std::vector<std::uint8_t> flagrun_pack(const std::vector<std::uint8_t>& decoded, std::uint8_t byte3) {
  std::vector<std::uint8_t> out;
  put_le24(out, 0, static_cast<std::uint32_t>(decoded.size()));
  out.push_back(byte3);
  // Starting at 0 makes leading zeros free, and the value carries over from one group of eight to
  // the next.
  std::uint8_t last = 0;
  for (std::size_t g = 0; g < decoded.size(); g += 8) {
    // A position, not a reference, since push_back may move the buffer.
    const std::size_t control = out.size();
    out.push_back(0);
    for (std::size_t b = 0; b < 8 && g + b < decoded.size(); ++b) {
      if (decoded[g + b] == last) continue;
      last = decoded[g + b];
      out[control] = static_cast<std::uint8_t>(out[control] | (0x80 >> b));
      out.push_back(last);
    }
  }
  return out;
}

namespace {

ArchiveFiles files_of(int table_start, int entry_count, const std::vector<std::vector<std::uint8_t>>& entries) {
  ArchiveFiles f;
  f.index.assign(kIndexSize, 0);
  // One offset more than there are entries is written, so the last entry has an end. A single
  // 3-byte entry with a count of 3 gives offsets 0, 3, 3, 3.
  for (int j = 0; j <= entry_count; ++j) {
    put_le32(f.index, 4 * static_cast<std::size_t>(table_start + j), static_cast<std::uint32_t>(f.archive.size()));
    if (j < entry_count && static_cast<std::size_t>(j) < entries.size()) {
      f.archive.insert(f.archive.end(), entries[j].begin(), entries[j].end());
    }
  }
  // put_le32 may have grown the index past its size for a table near the end; this cuts it back.
  f.index.resize(kIndexSize);
  return f;
}

}  // namespace

ArchiveFiles archive_files(const Schedule& schedule, const std::vector<std::vector<std::uint8_t>>& entries) {
  return files_of(schedule.table_start, schedule.entries, entries);
}

void load_archive(Workspace& ws, int table_start, int entry_count,
                  const std::vector<std::vector<std::uint8_t>>& entries) {
  ArchiveFiles f = files_of(table_start, entry_count, entries);
  ws.index_table = std::move(f.index);
  ws.index_len = kIndexSize;
  ws.pak = std::make_unique<MemoryArchive>(std::move(f.archive));
}

void load_archive(Workspace& ws, const Schedule& schedule, const std::vector<std::vector<std::uint8_t>>& entries) {
  load_archive(ws, schedule.table_start, schedule.entries, entries);
}

}  // namespace pak2bmp::test

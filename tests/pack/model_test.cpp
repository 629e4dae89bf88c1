// The repacker's model, as the recording machine makes it from the
// archives' own walks. On the sample sets every picture the model
// describes, evaluated from its storages, is the picture the converter
// makes; on tiny hand-made archives the references, fields and layers are
// the ones the layouts give.

#include "pack/model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convert/adv.hpp"
#include "convert/schedule.hpp"
#include "convert/walk.hpp"
#include "pack/capture.hpp"
#include "support/entry_fixture.hpp"
#include "support/files.hpp"
#include "support/model_values.hpp"
#include "support/recording_sink.hpp"
#include "support/sample_sets.hpp"

namespace pak2bmp::pack {
namespace {

using ByteVec = std::vector<std::uint8_t>;

int value(const ArchiveModel& m, Src s) { return test::source_value(m, s); }
int pixel(const ArchiveModel& m, const PictureModel& p, std::size_t i) { return test::model_pixel(m, p, i); }

ArchiveModel model_of(const Schedule& s, const test::ArchiveFiles& f) { return model_archive(s, f.archive, f.index); }

#if defined(MAKE_SAMPLES_BIN)
class ModelOfSampleSet : public testing::TestWithParam<std::string> {};

TEST_P(ModelOfSampleSet, GivesEveryPictureTheConverterMakes) {
  const test::fs::path game = test::sample_set(GetParam(), test::fresh_dir("model/" + GetParam()));
  ASSERT_FALSE(game.empty());
  const ByteVec index = test::read_file(game / "INDEX.PAK");
  for (const Schedule& s : kSchedules) {
    SCOPED_TRACE(s.tag);
    const ByteVec archive = test::read_file(game / std::string(s.file_name));
    CaptureSink converted;
    convert_in_memory(s, index, archive, converted);
    const ArchiveModel m = model_archive(s, archive, index);
    ASSERT_EQ(m.pictures.size(), converted.pictures.size());
    for (std::size_t n = 0; n < m.pictures.size(); ++n) {
      const PictureModel& p = m.pictures[n];
      const PictureValues& want = converted.pictures[n];
      ASSERT_EQ(p.made, want.made) << n;
      if (!p.made) continue;
      ASSERT_EQ(p.width, want.width) << n;
      ASSERT_EQ(p.height, want.height) << n;
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < want.pixels.size(); ++i) wrong += pixel(m, p, i) != want.pixels[i];
      EXPECT_EQ(wrong, 0u) << "picture " << n;
      for (std::size_t k = 0; k < 256; ++k) {
        const int lo = value(m, p.palette.at(static_cast<std::uint32_t>(2 * k)));
        const int hi = value(m, p.palette.at(static_cast<std::uint32_t>(2 * k + 1)));
        ASSERT_EQ(lo | hi << 8, want.words[k]) << "picture " << n << " colour word " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ModelOfSampleSet, testing::Values("a", "b", "sharing"));
#endif

using test::adv_composite;
using test::packed_sheet;

// On tiny archives of every kind of composition, each picture the model
// gives, evaluated from its storages, is the converter's, and the stack of
// each pixel and the pixels that read each byte say the same: pixel i has a
// byte in its stack exactly when pixels_reading() of that byte gives i.
TEST(Model, StacksAndReadersAgreeWithTheConverter) {
  struct Case {
    std::string name;
    const Schedule* schedule;
    std::vector<ByteVec> entries;
  };
  const auto fill = [](int x, int y) { return static_cast<std::uint8_t>((x * 5 + y * 3) % 7); };  // 0 now and then
  std::vector<ByteVec> quarter;
  for (int k = 0; k < 4; ++k) quarter.push_back(packed_sheet(2, [k](int x, int y) { return static_cast<std::uint8_t>((x + y + k) % 3); }));
  ByteVec whole_block(kBlockExtra + 320 * 240, 0);
  for (std::size_t i = 0; i < whole_block.size(); ++i) whole_block[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<ByteVec> op(25);
  op[24] = whole_block;
  const std::vector<Case> cases = {
      {"overlapping sprites", &kAdvSchedule,
       {adv_composite({{0, 0, 16, 4, 0, 0}, {4, 2, 8, 4, 3, 1}, {10, 0, 8, 8, 0, 0}}, packed_sheet(8, fill))}},
      {"a sprite running past column 255 into the next row", &kAdvSchedule,
       {adv_composite({{0, 0, 16, 3, 250, 0}}, packed_sheet(4, fill))}},
      {"a sprite of width 0 that still sizes the picture", &kAdvSchedule,
       {adv_composite({{0, 0, 8, 8, 0, 0}, {20, 30, 0, 5, 0, 0}}, packed_sheet(8, fill))}},
      {"the second quarter-set picture over the first", &kEtcSchedule, test::only_entry(85, test::etc_quarter_set(quarter))},
      {"a whole entry as one image block", &kOpSchedule, op},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ArchiveFiles f = test::archive_files(*c.schedule, c.entries);
    CaptureSink converted;
    convert_in_memory(*c.schedule, f.index, f.archive, converted);
    const ArchiveModel m = model_of(*c.schedule, f);
    ASSERT_EQ(m.pictures.size(), converted.pictures.size());
    int made = 0;
    for (std::size_t n = 0; n < m.pictures.size(); ++n) {
      const PictureModel& p = m.pictures[n];
      ASSERT_EQ(p.made, converted.pictures[n].made) << n;
      if (!p.made) continue;
      ++made;
      EXPECT_TRUE(test::model_shows(m, p, converted.pictures[n].pixels, converted.pictures[n].words)) << n;
      std::map<std::pair<RefId, std::uint32_t>, std::set<std::size_t>> by_stack;
      PixelStack st;
      for (std::size_t i = 0; i < converted.pictures[n].pixels.size(); ++i) {
        stack_of(p, i, st);
        for (const Src& s : st.srcs) {
          if (s.is_byte()) by_stack[{s.ref, s.pos}].insert(i);
        }
      }
      for (const auto& [byte, pixels] : by_stack) {
        std::vector<std::size_t> reading;
        pixels_reading(p, byte.first, byte.second, reading);
        EXPECT_EQ(std::set<std::size_t>(reading.begin(), reading.end()), pixels) << "byte " << byte.second;
      }
    }
    EXPECT_GT(made, 0);
  }
}

TEST(Model, ARectangleBehindItsSheetReadsWhatAnEarlierEntryLeft) {
  // Entry 0's sheet has 20 rows of 7; entry 1's has 2 rows of 9, and its
  // second record reads row 10, behind its own sheet.
  const ByteVec tall = packed_sheet(20, [](int, int) -> std::uint8_t { return 7; });
  const ByteVec short_sheet = packed_sheet(2, [](int, int) -> std::uint8_t { return 9; });
  const auto f = test::archive_files(kAdvSchedule, {adv_composite({{0, 0, 8, 8, 0, 0}}, tall),
                                                    adv_composite({{0, 0, 8, 1, 0, 0}, {0, 1, 8, 1, 0, 10}}, short_sheet)});
  const ArchiveModel m = model_of(kAdvSchedule, f);
  const PictureModel& p = m.pictures[1];
  ASSERT_TRUE(p.made);
  PixelStack own, behind;
  stack_of(p, 0, own);
  stack_of(p, static_cast<std::size_t>(p.width), behind);  // row 1
  ASSERT_EQ(own.srcs.size(), 1u);
  ASSERT_EQ(behind.srcs.size(), 1u);
  EXPECT_EQ(m.ref(own.srcs[0].ref).entry, 1);
  EXPECT_EQ(m.ref(behind.srcs[0].ref).entry, 0) << "the earlier entry's sheet";
  EXPECT_EQ(pixel(m, p, 0), 9);
  EXPECT_EQ(pixel(m, p, static_cast<std::size_t>(p.width)), 7);
  // So the picture reads bytes of entry 0's sheet too.
  const bool reads_entry_0 = std::any_of(p.reads.begin(), p.reads.end(), [&](const Read& r) {
    return m.ref(r.ref).entry == 0;
  });
  EXPECT_TRUE(reads_entry_0);
}

TEST(Model, FieldsAndReferencesOfEachLayout) {
  struct Case {
    std::string name;
    const Schedule* schedule;
    std::vector<ByteVec> entries;
    int entry;                               // the entry looked at
    std::vector<std::pair<std::uint32_t, RefKind>> refs;  // its references: field and kind
    std::set<std::uint32_t> low_byte_kept;   // the fields whose offset keeps byte 0
    std::vector<FieldUse> fields;            // fields read, in order
  };
  // OP entry 1: a directory walk from slot position 4; entry 3 from 0.
  ByteVec op1(12 + 2 * 66068, 0);
  op1[0] = 12;
  test::put_le24(op1, 4, 12);
  test::put_le24(op1, 8, 12 + 66068);
  ByteVec op3(8 + 77332, 0);
  test::put_le24(op3, 0, 8);  // byte 0 is also the directory length: 8
  std::vector<ByteVec> op_entries(25);
  op_entries[1] = op1;
  op_entries[3] = op3;
  op_entries[24] = ByteVec(77332, 0);  // a whole-entry block
  // ADV: a composite of two records.
  const ByteVec two = adv_composite({{0, 0, 8, 8, 0, 0}, {8, 0, 8, 8, 0, 0}}, packed_sheet(8, [](int, int) -> std::uint8_t { return 1; }));
  const std::vector<Case> cases = {
      {"op slots from 4", &kOpSchedule, op_entries, 1, {{4, RefKind::field}, {8, RefKind::field}}, {}, {{0, 1}, {4, 7}, {8, 11}}},
      {"op slot 0 keeps the directory length", &kOpSchedule, op_entries, 3, {{0, RefKind::field}, {4, RefKind::field}}, {0},
       {{0, 1}, {0, 3}, {4, 7}}},
      {"op whole entry", &kOpSchedule, op_entries, 24, {{0, RefKind::fixed}}, {}, {}},
      {"adv composite", &kAdvSchedule, {two}, 0, {{4, RefKind::field}}, {},
       {{4, 7}, {8, 9}, {10, 11}, {14, 20}, {30, 36}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArchiveModel m = model_of(*c.schedule, test::archive_files(*c.schedule, c.entries));
    std::vector<std::pair<std::uint32_t, RefKind>> refs;
    std::set<std::uint32_t> kept;
    for (const Ref& r : m.refs) {
      if (r.entry != c.entry) continue;
      refs.emplace_back(r.field, r.kind);
      if (r.low_byte_kept) kept.insert(r.field);
    }
    EXPECT_EQ(refs, c.refs);
    EXPECT_EQ(kept, c.low_byte_kept);
    const auto& fields = m.entries[static_cast<std::size_t>(c.entry)].fields;
    ASSERT_EQ(fields.size(), c.fields.size());
    for (std::size_t k = 0; k < fields.size(); ++k) {
      EXPECT_EQ(fields[k].lo, c.fields[k].lo) << k;
      EXPECT_EQ(fields[k].hi, c.fields[k].hi) << k;
    }
  }
}

TEST(Model, AnUnpackedHalfIsReadToTheEndOfItsPaletteWhereTheEntryHoldsIt) {
  // ETC entry 59: one pair whose two halves are one 256x240 block.
  ByteVec e(8 + 61972, 0);
  e[0] = 8;
  test::put_le24(e, 0, 8);
  test::put_le24(e, 4, 8);
  std::vector<ByteVec> entries(60);
  entries[59] = e;
  const ArchiveModel m = model_of(kEtcSchedule, test::archive_files(kEtcSchedule, entries));
  const auto pair = std::find_if(m.pictures.begin(), m.pictures.end(), [](const PictureModel& p) { return p.entry == 59; });
  ASSERT_NE(pair, m.pictures.end());
  EXPECT_TRUE(pair->made);
  ASSERT_EQ(m.refs.size(), 2u);
  for (const Ref& r : m.refs) EXPECT_EQ(r.storage, m.entries[59].storage) << "both halves read the entry's own bytes";
  EXPECT_EQ(m.refs[0].extent, 61972u) << "the left half: pixels and palette";
  EXPECT_EQ(m.refs[1].extent, 61452u) << "the right half: header and 240 rows";
  EXPECT_TRUE(m.refs[0].low_byte_kept);
  EXPECT_FALSE(m.refs[1].low_byte_kept);
}

TEST(Model, ARefusedPictureMarksItsEntry) {
  ByteVec bad = adv_composite({{0, 0, 8, 8, 0, 0}}, packed_sheet(8, [](int, int) -> std::uint8_t { return 1; }));
  test::put_le24(bad, kAdvSheetOffsetAt, 0xFFFFFF);  // the sheet lies past the entry
  const ArchiveModel m = model_of(kAdvSchedule, test::archive_files(kAdvSchedule, {bad}));
  EXPECT_FALSE(m.pictures[0].made);
  EXPECT_TRUE(m.entries[0].has_refused);
  EXPECT_TRUE(m.pictures[0].reads.empty());
}

}  // namespace
}  // namespace pak2bmp::pack

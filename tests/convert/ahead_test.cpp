// The walk on several threads gives the sink exactly the calls of the walk
// in order, on archives built to carry state from entry to entry: sheets
// read behind their end, the palette 793 borrows, output numbers counted
// over entries, decodes that run out partway, and a choice of pictures.
// And the drawing machine sees which entries read what an earlier one left.

#include "convert/ahead.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/drawing.hpp"
#include "convert/schedule.hpp"
#include "support/entry_fixture.hpp"
#include "support/recording_sink.hpp"

namespace pak2bmp {
namespace {

using test::Buf;
using test::composite;
using test::RecordingSink;
using test::sheet;
using test::two_half;

const test::PixelFn kRows = [](int x, int y) { return static_cast<std::uint8_t>(1 + (x + 7 * y) % 200); };

RecordingSink run(const Schedule& s, const std::vector<Buf>& entries, int threads,
                  const std::optional<std::set<int>>& only = std::nullopt, int run_length = 0) {
  Workspace ws;
  test::load_archive(ws, s, entries);
  RecordingSink sink;
  sink.only = only;
  if (threads == 0) {
    convert(ws, sink, s);
  } else {
    convert_ahead(ws, sink, s, threads, run_length);
  }
  return sink;
}

void expect_same(const RecordingSink& want, const RecordingSink& got) {
  EXPECT_EQ(got.countdowns, want.countdowns);
  ASSERT_EQ(got.pictures.size(), want.pictures.size());
  for (std::size_t k = 0; k < want.pictures.size(); ++k) {
    const auto& a = want.pictures[k];
    const auto& b = got.pictures[k];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.entry, a.entry);
    EXPECT_EQ(b.layout, a.layout);
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.height, a.height);
    EXPECT_TRUE(b.pixels == a.pixels) << a.name;
    EXPECT_TRUE(b.palette == a.palette) << a.name;
  }
  ASSERT_EQ(got.refusals.size(), want.refusals.size());
  for (std::size_t k = 0; k < want.refusals.size(); ++k) {
    EXPECT_EQ(got.refusals[k].name, want.refusals[k].name);
    EXPECT_EQ(got.refusals[k].fault.kind, want.refusals[k].fault.kind) << want.refusals[k].name;
    EXPECT_EQ(got.refusals[k].fault.piece, want.refusals[k].fault.piece) << want.refusals[k].name;
  }
  ASSERT_EQ(got.warnings.size(), want.warnings.size());
  for (std::size_t k = 0; k < want.warnings.size(); ++k) {
    EXPECT_EQ(got.warnings[k].first, want.warnings[k].first);
    EXPECT_EQ(got.warnings[k].second.kind, want.warnings[k].second.kind);
  }
  EXPECT_EQ(got.passed_over, want.passed_over);
}

// ADV entries where later pictures depend on earlier ones.
std::vector<Buf> adv_with_carried_state() {
  std::vector<Buf> e(kAdvSchedule.entries, composite({}, sheet(0, test::kBlank, 1)));
  // A tall sheet, then shorter ones whose rectangles read behind their end.
  e[0] = composite({{0, 0, 64, 8, 0, 0}}, sheet(40, kRows, 2));
  for (int i = 1; i < 12; ++i) {
    e[static_cast<std::size_t>(i)] = composite({{0, 0, 32, 4, 0, 0}, {0, 4, 32, 4, 0, static_cast<std::uint8_t>(5 + i)}},
                                               sheet(2 + i % 3, kRows, 10 + i));
  }
  // One whose sheet runs out partway: refused, and what it left is unknown.
  Buf cut = composite({{0, 0, 8, 8, 0, 0}}, sheet(30, kRows, 3));
  cut.resize(cut.size() - 400);
  e[12] = cut;
  e[13] = composite({{0, 0, 16, 8, 0, 20}}, sheet(1, kRows, 4));
  // 792 two-half sets the palette 793 (two-half) is written with.
  e[792] = two_half(sheet(240, kRows, 792), sheet(240, kRows, 7920));
  e[793] = two_half(sheet(240, kRows, 793), sheet(240, kRows, 7930));
  return e;
}

// ADV entries that, walked in runs of four from entry 0, read from the
// middle of a run what no entry of the run wrote: entry 6 reads rows of
// entry 5's sheet and, deeper, of entry 3's (the run before); entry 9 reads
// rows of entry 8's and writes over them afterwards; entry 793 is written
// with the palette 792 took in the same run and reads below its one-row
// sheets.
std::vector<Buf> adv_stale_within_runs() {
  std::vector<Buf> e(kAdvSchedule.entries, composite({}, sheet(0, test::kBlank, 1)));
  e[3] = composite({{0, 0, 8, 8, 0, 0}}, sheet(40, kRows, 3));
  e[4] = composite({{0, 0, 8, 2, 0, 0}}, sheet(2, [](int, int) { return std::uint8_t{9}; }, 4));
  e[5] = composite({{0, 0, 8, 8, 0, 0}}, sheet(10, [](int x, int y) { return static_cast<std::uint8_t>(100 + x + y); }, 5));
  e[6] = composite({{0, 0, 16, 1, 0, 0}, {0, 1, 16, 1, 0, 5}, {0, 2, 16, 1, 0, 20}}, sheet(1, kRows, 6));
  // Entry 9's left half reads below its one row what entry 8 left, before
  // its right sheet, longer, is decoded over it.
  e[8] = composite({{0, 0, 8, 8, 0, 0}}, sheet(20, [](int x, int y) { return static_cast<std::uint8_t>(50 + x % 7 + y); }, 8));
  e[9] = two_half(sheet(1, kRows, 9), sheet(10, kRows, 90));
  e[792] = composite({{0, 0, 8, 1, 0, 0}}, sheet(1, kRows, 792));
  e[793] = two_half(sheet(1, kRows, 793), sheet(1, kRows, 7930));
  return e;
}

// OP entries with directories of several lengths: the output numbers of an
// entry count every picture of the entries before it.
std::vector<Buf> op_with_directories() {
  std::vector<Buf> e(kOpSchedule.entries);
  for (const int j : {3, 4, 5, 9, 10}) {
    const int pictures = 1 + j % 3;
    Buf entry(static_cast<std::size_t>(4 * pictures), 0);
    entry[0] = static_cast<std::uint8_t>(4 * pictures);
    for (int p = 0; p < pictures; ++p) {
      const std::size_t at = entry.size();
      test::put_le24(entry, static_cast<std::size_t>(4 * p), static_cast<std::uint32_t>(at));
      entry.resize(at + 77332, static_cast<std::uint8_t>(j + p));
    }
    entry[0] = static_cast<std::uint8_t>(4 * pictures);  // the directory length is byte 0 of slot 0 too
    e[static_cast<std::size_t>(j)] = entry;
  }
  return e;
}

TEST(ConvertAhead, GivesTheCallsOfTheWalkInOrder) {
  struct Case {
    const char* name;
    const Schedule* schedule;
    std::vector<Buf> entries;
    std::vector<int> runs;  // run lengths to walk it in
  };
  const std::vector<Case> cases = {
      {"ADV state carried from entry to entry", &kAdvSchedule, adv_with_carried_state(), {1, 2, 3, 7, 16}},
      {"ADV read from a run's middle", &kAdvSchedule, adv_stale_within_runs(), {4}},
      {"OP numbers over entries", &kOpSchedule, op_with_directories(), {1, 2, 3}},
      {"ETC without entries", &kEtcSchedule, {}, {1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordingSink in_order = run(*c.schedule, c.entries, 0);
    for (const int threads : {1, 2, 3, 8, 32}) {
      SCOPED_TRACE(threads);
      expect_same(in_order, run(*c.schedule, c.entries, threads));
    }
    // Runs that begin and end anywhere: an entry that depends on the one
    // before at a run's start, in its middle and at its end.
    for (const int length : c.runs) {
      SCOPED_TRACE(length);
      expect_same(in_order, run(*c.schedule, c.entries, 3, std::nullopt, length));
    }
    // With a choice of pictures: the same calls, the others passed over.
    const std::set<int> only{0, 1, 5, 13, 793};
    expect_same(run(*c.schedule, c.entries, 0, only), run(*c.schedule, c.entries, 4, only));
  }
}

TEST(ConvertAhead, TheDrawingMachineSeesWhatAnEntryReadsOfEarlierOnes) {
  // Each entry walked as a run of its own.
  const std::vector<Buf> e = adv_with_carried_state();
  Workspace ws;
  test::load_archive(ws, kAdvSchedule, e);
  RecordingSink sink;
  DrawingMachine m(ws, sink, kAdvSchedule);
  struct Case {
    int entry;
    bool reads_earlier;
    bool consults_carry;
  };
  const std::vector<Case> cases = {
      {0, false, false},    // its own sheet only
      {1, true, false},     // a rectangle behind its sheet
      {12, true, false},    // a decode that ran out partway
      {14, false, false},   // an empty composite
      {792, false, false},  // takes its own palette
      {793, true, true},    // written with the palette 792 took
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Carry carry;
    carry.set_palette_taken(true);  // as 792 leaves it
    m.begin_run();
    kAdvSchedule.walk(m, c.entry, carry);
    EXPECT_EQ(m.reads_earlier_entries(), c.reads_earlier);
    EXPECT_EQ(carry.consulted(), c.consults_carry);
  }
}

}  // namespace
}  // namespace pak2bmp

// The repack's engine on the sample maker's sets, in memory: identity, an
// edit of every layout, every refusal (matched by its kind and fields), the
// rules that keep an archive readable, the inputs (true colour, PNG,
// --nearest, rounded colours, damaged files), and what the engine asks of an
// edit's source. What the new archives give is converted again here and
// compared with the pictures the maker placed, edited as the test edited
// them.

#include "pack/repack.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/archive.hpp"
#include "base/fields.hpp"
#include "convert/drawing.hpp"
#include "convert/schedule.hpp"
#include "pack/model.hpp"
#include "pack/wording.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/recording_sink.hpp"
#include "support/sample_sets.hpp"

#if defined(MAKE_SAMPLES_BIN)

namespace pak2bmp::test {
namespace {

using pack::EditOutcome;
using pack::RefusalKind;

// The game's four files, read here.
struct Game {
  ByteVec index;
  std::vector<ByteVec> archives;  // in the order of kSchedules

  pack::GameBytes bytes() const {
    pack::GameBytes g{index, {}};
    for (const ByteVec& a : archives) g.archives.emplace_back(a);
    return g;
  }
};

Game read_game(const fs::path& dir) {
  Game g;
  g.index = read_file(dir / "INDEX.PAK");
  for (const Schedule& s : kSchedules) g.archives.push_back(read_file(dir / std::string(s.file_name)));
  return g;
}

// An edit whose source is a file of the tests: its bytes, or too large
// when it has more than the engine allows.
pack::EditInput edit_file(const fs::path& path) {
  pack::EditInput input;
  input.name = path.filename().string();
  input.load = [path](std::uint64_t limit) {
    pack::EditContent c;
    c.file = read_file(path);
    if (c.file.size() > limit) {
      c.file.clear();
      c.failure = pack::refusal(RefusalKind::file_too_large);
      c.failure.limit = limit;
    }
    return c;
  };
  return input;
}

struct Outcome {
  pack::RepackResult result;

  // The report of the edit handed in as `name`.
  const pack::EditReport& report(const std::string& name) const {
    for (const pack::EditReport& r : result.reports) {
      if (r.name == name) return r;
    }
    ADD_FAILURE() << "no report for " << name;
    static const pack::EditReport none;
    return none;
  }
  int count(EditOutcome outcome) const {
    int n = 0;
    for (const pack::EditReport& r : result.reports) n += r.outcome == outcome;
    return n;
  }
  int warnings() const {
    int n = 0;
    for (const pack::EditReport& r : result.reports) n += r.warned();
    return n;
  }
  // Every edit applied, none warned about, and the set verified: what a run
  // says with status 0.
  bool clean() const {
    return !result.diverged && count(EditOutcome::applied) == static_cast<int>(result.reports.size()) &&
           warnings() == 0;
  }
};

// The repack of every file in `edits` (in file name order) into `game`.
Outcome repack(const fs::path& edits, const fs::path& game, bool nearest = false, int jobs = 1) {
  const Game g = read_game(game);
  const pack::Repacker repacker(g.bytes(), jobs);
  std::vector<pack::EditInput> inputs;
  for (const std::string& name : names_in(edits)) inputs.push_back(edit_file(edits / name));
  pack::RepackOptions options;
  options.nearest = nearest;
  options.jobs = jobs;
  return {repacker.repack(std::move(inputs), options)};
}

// The new set, written into a fresh folder `name` for the checks below.
fs::path written(const Outcome& o, const std::string& name) {
  EXPECT_FALSE(o.result.diverged);
  const fs::path dir = fresh_dir("pack/" + name);
  write_file(dir / "INDEX.PAK", o.result.index.bytes);
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    write_file(dir / std::string(kSchedules[a].file_name), o.result.archives[a].bytes);
  }
  return dir;
}

// The pictures of every archive of a game, converted here.
std::map<std::string, SavedPicture> convert(const fs::path& game) {
  std::map<std::string, SavedPicture> all;
  for (const Schedule& s : kSchedules) {
    Workspace ws;
    const auto index = read_file(game / "INDEX.PAK");
    std::copy_n(index.begin(), std::min(index.size(), ws.index_table.size()), ws.index_table.begin());
    ws.index_len = std::min(index.size(), ws.index_table.size());
    ws.pak = std::make_unique<MemoryArchive>(read_file(game / std::string(s.file_name)));
    RecordingSink sink;
    convert(ws, sink, s);
    for (auto& p : sink.pictures) all[p.name] = std::move(p);
  }
  return all;
}

// Every picture of `out` is the maker's picture, or the edit given for it.
void expect_pictures(const fs::path& out, const std::map<std::string, RawPicture>& expected,
                     const std::map<std::string, RawPicture>& edited) {
  const auto got = convert(out);
  int checked = 0;
  for (const auto& [name, original] : expected) {
    const auto it = edited.find(name);
    const RawPicture& want = it != edited.end() ? it->second : original;
    const auto g = got.find(name);
    ASSERT_NE(g, got.end()) << name;
    EXPECT_EQ(g->second.width, want.width) << name;
    EXPECT_EQ(g->second.pixels, want.pixels) << name;
    EXPECT_EQ(g->second.palette, want.palette) << name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(expected.size()));
}

// The new set is the game's, byte for byte, and says so.
void expect_the_game(const Outcome& o, const fs::path& game) {
  const Game g = read_game(game);
  EXPECT_TRUE(o.result.index.bytes == g.index);
  EXPECT_FALSE(o.result.index.changed);
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    EXPECT_TRUE(o.result.archives[a].bytes == g.archives[a]) << kSchedules[a].file_name;
    EXPECT_FALSE(o.result.archives[a].changed) << kSchedules[a].file_name;
  }
}

// A sample set for the running test (ctest runs each test in a process of
// its own, so each makes its sets).
const fs::path& set_dir(const std::string& set) {
  static std::map<std::string, fs::path> made;
  auto it = made.find(set);
  if (it == made.end()) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test) {
      if (c == '/') c = '_';
    }
    it = made.emplace(set, sample_set(set, fs::path(PAK2BMP_TEST_TMP) / "pack" / ("set-" + set + "-" + test))).first;
  }
  return it->second;
}

// A copy of a set to damage.
fs::path copy_of(const std::string& set, const std::string& name) {
  const fs::path dir = fresh_dir("pack/" + name);
  for (const char* f : {"INDEX.PAK", "OP.PAK", "ETC.PAK", "ADV.PAK"}) fs::copy_file(set_dir(set) / f, dir / f);
  return dir;
}

std::uint32_t index_value(const fs::path& game, int v) {
  return *le32(Bytes(read_file(game / "INDEX.PAK")), 4 * std::uint64_t(v));
}

void set_index_value(const fs::path& game, int v, std::uint32_t value) {
  auto index = read_file(game / "INDEX.PAK");
  put_le32(index, 4 * static_cast<std::size_t>(v), value);
  write_file(game / "INDEX.PAK", index);
}

std::string picture_named(const std::map<std::string, SavedPicture>& pictures, int entry, const std::string& tag,
                          int nth = 0) {
  for (const auto& [name, p] : pictures) {
    if (name.rfind(tag, 0) == 0 && isxdigit(static_cast<unsigned char>(name[tag.size()])) && p.entry == entry && nth-- == 0) {
      return name;
    }
  }
  return {};
}

RawPicture with_pixel(RawPicture p, int x, int y, int value) {
  p.pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) =
      static_cast<std::uint8_t>(value);
  return p;
}

// A new colour for a palette entry; the colour word keeps its bit 15.
RawPicture with_colour(RawPicture p, std::size_t entry, std::uint16_t word) {
  p.palette[2 * entry] = static_cast<std::uint8_t>(word & 0xFF);
  p.palette[2 * entry + 1] = static_cast<std::uint8_t>((word >> 8 & 0x7F) | (p.palette[2 * entry + 1] & 0x80));
  return p;
}

// The maker's edit of a picture, as the repack reads it: by colour. Where
// the maker's value shows the colour the pixel has, the next value of
// another colour, so that the edit changes the picture.
RawPicture hinted(const fs::path& game, const RawPicture& p) {
  for (const RepackHint& h : repack_hints(game)) {
    if (h.name != p.name) continue;
    const std::size_t was = p.pixels.at(static_cast<std::size_t>(h.y * p.width + h.x));
    int v = h.value;
    for (int k = 0; k < 256 && v != 0 && shown(p.palette, static_cast<std::size_t>(v)) == shown(p.palette, was); ++k) {
      v = v % 255 + 1;
    }
    return by_colour(with_pixel(p, h.x, h.y, v), p);
  }
  ADD_FAILURE() << "no hint for " << p.name;
  return p;
}

class Identity : public testing::TestWithParam<std::string> {};

// No edits, and every picture as its own edit, give the game byte for byte.
TEST_P(Identity, GivesTheGameBackByteForByte) {
  const fs::path& game = set_dir(GetParam());
  const fs::path none = fresh_dir("pack/identity-none-" + GetParam());
  Outcome r = repack(none, game);
  EXPECT_TRUE(r.clean());
  expect_the_game(r, game);

  const fs::path all = fresh_dir("pack/identity-all-" + GetParam());
  const auto expected = expected_pictures(game);
  for (const auto& [name, p] : expected) write_file(all / name, bmp_of(p));
  r = repack(all, game);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.count(EditOutcome::applied), static_cast<int>(expected.size()));
  const pack::EditCounts no_change = r.report("OP000.BMP").counts;
  EXPECT_EQ(no_change.pixels + no_change.words + no_change.moved + no_change.rounded, 0u);
  expect_the_game(r, game);

  // The same as true colour: each pixel of its original's colour keeps its
  // index.
  const fs::path rgb = fresh_dir("pack/identity-rgb-" + GetParam());
  for (const auto& [name, p] : expected) write_file(rgb / name, rgb_bmp_of(p));
  r = repack(rgb, game);
  EXPECT_TRUE(r.clean());
  expect_the_game(r, game);
}

INSTANTIATE_TEST_SUITE_P(Sets, Identity, testing::Values("a", "b", "sharing"));

// The edit of every picture of a set, in each form an image editor saves:
// paletted with its palette reordered, true colour, drawn outside the
// sprites of a composite, recoloured in the colour map. Each is applied,
// but the one the format cannot hold: 0 in the second picture of a
// quarter set where the first shows through (the maker's own refusal).
class EveryForm : public testing::TestWithParam<std::string> {};

TEST_P(EveryForm, OfEveryEditIsApplied) {
  const fs::path& game = set_dir(GetParam());
  const auto expected = expected_pictures(game);
  const auto pictures = convert(game);
  std::set<std::string> may_refuse;
  for (const RepackHint& h : repack_hints(game)) {
    if (!h.applied) may_refuse.insert(h.name);
  }
  enum class Form { reordered, true_colour, outside, recoloured };
  for (const Form form : {Form::reordered, Form::true_colour, Form::outside, Form::recoloured}) {
    SCOPED_TRACE(static_cast<int>(form));
    const fs::path edits = fresh_dir("pack/forms-" + GetParam() + "-" + std::to_string(static_cast<int>(form)));
    for (const auto& [name, p] : expected) {
      const RawPicture e = hinted(game, p);
      BmpLayout b;
      b.width = e.width;
      b.height = e.height;
      if (form == Form::true_colour) {
        b.bits = 24;
        for (const std::uint8_t v : e.pixels) b.colours.push_back(shown(e.palette, v));
      } else if (form == Form::reordered) {
        for (std::size_t i = 0; i < 256; ++i) b.palette.push_back(shown(e.palette, 255 - i));
        for (const std::uint8_t v : e.pixels) b.indices.push_back(static_cast<std::uint8_t>(255 - v));
      } else {
        for (std::size_t i = 0; i < 256; ++i) b.palette.push_back(shown(e.palette, i));
        b.indices = e.pixels;
        const auto first = std::find_if(e.pixels.begin(), e.pixels.end(), [](std::uint8_t v) { return v != 0; });
        if (first != e.pixels.end() && form == Form::recoloured) {
          b.palette[*first] = Rgba{8, 248, 136, 255};  // a colour of its own
        } else if (first != e.pixels.end() && pictures.at(name).layout == "composite") {
          // The last pixel a record can reach (columns and rows 510 and 511
          // none does), outside the sprites.
          const int x = std::min(e.width, 510) - 1, y = std::min(e.height, 510) - 1;
          b.indices[static_cast<std::size_t>(y * e.width + x)] = *first;
        }
      }
      write_file(edits / name, bmp_file(b));
    }
    const Outcome r = repack(edits, game);
    ASSERT_FALSE(r.result.diverged);
    for (const pack::EditReport& report : r.result.reports) {
      if (report.outcome == EditOutcome::applied || may_refuse.count(report.name) > 0) continue;
      ADD_FAILURE() << report.name << ": " << pack::describe(report);
    }
    // On several threads (the edits read side by side, the archives and
    // their conversions in runs), the same set and the same reports.
    if (form == Form::recoloured) {
      const Outcome threaded = repack(edits, game, false, 5);
      EXPECT_TRUE(threaded.result.index.bytes == r.result.index.bytes);
      for (std::size_t a = 0; a < kSchedules.size(); ++a) {
        EXPECT_TRUE(threaded.result.archives[a].bytes == r.result.archives[a].bytes) << kSchedules[a].file_name;
      }
      for (std::size_t k = 0; k < r.result.reports.size(); ++k) {
        EXPECT_EQ(pack::describe(threaded.result.reports[k]), pack::describe(r.result.reports[k]));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, EveryForm, testing::Values("a", "b", "sharing"));

// One picture of every layout, each with a pixel and a colour word changed,
// in one repack.
TEST(Repack, EditsEveryLayout) {
  const fs::path& game = set_dir("a");
  const auto pictures = convert(game);
  const auto expected = expected_pictures(game);
  struct Row {
    const char* tag;
    const char* layout;
    int nth;
  };
  const Row rows[] = {
      {"OP", "image block", 0},        {"OP", "image block (whole entry)", 3}, {"ETC", "sheet set", 0},
      {"ETC", "sheet set", 3},         {"ETC", "sheet list", 1},               {"ETC", "packed picture", 2},
      {"ETC", "pair list", 0},         {"ETC", "quarter set", 0},              {"ETC", "quarter set", 1},
      {"ETC", "quarter set", 2},       {"ADV", "composite", 3},                {"ADV", "two-half", 0},
  };
  const fs::path edits = fresh_dir("pack/layouts-edits");
  std::map<std::string, RawPicture> edited;
  for (const Row& row : rows) {
    std::string name;
    int nth = row.nth;
    for (const auto& [n, p] : pictures) {
      if (n.rfind(row.tag, 0) == 0 && p.layout == row.layout && nth-- == 0) name = n;
    }
    ASSERT_FALSE(name.empty()) << row.tag << " " << row.layout;
    // A pixel only it shows.
    RawPicture e = hinted(game, expected.at(name));
    write_file(edits / name, bmp_of(e));
    edited[name] = e;
  }
  // Entry 793 takes entry 792's colour words: an index both show
  // recoloured in both, the same, is one colour word changed in both.
  const RawPicture& p792 = expected.at("ADV318.BMP");
  const RawPicture& p793 = expected.at("ADV319.BMP");
  std::size_t k = 1;
  while (k < 256 && (std::count(p792.pixels.begin(), p792.pixels.end(), k) == 0 ||
                     std::count(p793.pixels.begin(), p793.pixels.end(), k) == 0)) {
    ++k;
  }
  ASSERT_LT(k, 256u);
  std::map<std::string, RawPicture> carried;
  for (const char* name : {"ADV318.BMP", "ADV319.BMP"}) {
    carried[name] = with_colour(expected.at(name), k, 0x1234);
    write_file(edits / name, bmp_of(carried[name]));
  }
  const Outcome r = repack(edits, game);
  EXPECT_TRUE(r.clean());
  for (const auto& [name, e] : edited) {
    const pack::EditCounts c = r.report(name).counts;
    const auto& was = expected.at(name).pixels;
    const auto differ = static_cast<std::uint64_t>(std::inner_product(
        e.pixels.begin(), e.pixels.end(), was.begin(), 0, std::plus<>(), std::not_equal_to<>()));
    EXPECT_EQ(std::make_pair(c.pixels, c.words), std::make_pair(differ, std::uint64_t{0})) << name;
  }
  for (const auto& [name, e] : carried) {
    const pack::EditCounts c = r.report(name).counts;
    EXPECT_EQ(std::make_pair(c.pixels, c.words), std::make_pair(std::uint64_t{0}, std::uint64_t{1})) << name;
    edited[name] = e;
  }
  expect_pictures(written(r, "layouts-out"), expected, edited);
}

// Every reason an edit of a sample set is refused, by its kind and what it
// names. (The reasons that only hand-made archives give are in the tests of
// rebuilds below.)
TEST(Repack, RefusesWithItsReason) {
  const fs::path& game = set_dir("a");
  const auto expected = expected_pictures(game);
  const fs::path edits = fresh_dir("pack/refusals-edits");
  const auto put = [&](const std::string& name, const ByteVec& bytes) { write_file(edits / name, bytes); };
  ByteVec cut = bmp_of(expected.at("ADV001.BMP"));
  cut.resize(cut.size() / 2);
  put("ADV001.BMP", cut);
  put("ADV002.BMP", ByteVec{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
  // An OP picture's size is the schedule's; a composite's may be another
  // multiple of 8.
  RawPicture narrow = expected.at("OP000.BMP");
  narrow.width = 8;
  narrow.height = static_cast<int>(narrow.pixels.size() / 8);
  put("OP000.BMP", bmp_of(narrow));
  RawPicture odd = expected.at("ADV003.BMP");
  odd.width = 12;
  odd.height = 16;
  odd.pixels.assign(12 * 16, 1);
  put("ADV003.BMP", bmp_of(odd));
  put("ADV004.BMP", bmp_of(expected.at("ADV004.BMP")));
  put("adv004.bmp", bmp_of(expected.at("ADV004.BMP")));
  put("ADV006.BMP", ByteVec((std::size_t{16} << 20) + 1, 'B'));
  put("ADV999.BMP", bmp_of(expected.at("ADV006.BMP")));

  const Outcome r = repack(edits, game);
  EXPECT_FALSE(r.result.diverged);
  const auto refused = [&](const std::string& name, RefusalKind kind) {
    const pack::EditReport& report = r.report(name);
    EXPECT_EQ(report.outcome, EditOutcome::refused) << name;
    EXPECT_EQ(report.refusal.kind, kind) << name;
    return report.refusal;
  };
  EXPECT_EQ(refused("ADV001.BMP", RefusalKind::unreadable).read.fault, ReadFault::truncated);
  EXPECT_EQ(refused("ADV002.BMP", RefusalKind::unreadable).read.fault, ReadFault::unknown_format);
  const pack::EditRefusal size = refused("OP000.BMP", RefusalKind::size_differs);
  EXPECT_EQ(std::make_pair(size.edit_width, size.width), std::make_pair(8, expected.at("OP000.BMP").width));
  const pack::EditRefusal sides = refused("ADV003.BMP", RefusalKind::size_not_allowed);
  EXPECT_EQ(std::make_pair(sides.edit_width, sides.edit_height), std::make_pair(12, 16));
  EXPECT_EQ(refused("ADV004.BMP", RefusalKind::given_twice).other, "adv004.bmp");
  EXPECT_EQ(refused("adv004.bmp", RefusalKind::given_twice).other, "ADV004.BMP");
  EXPECT_EQ(refused("ADV006.BMP", RefusalKind::file_too_large).limit, pack::kMaxEditFile);
  EXPECT_EQ(r.report("ADV999.BMP").outcome, EditOutcome::passed_over);
  EXPECT_EQ(r.report("ADV999.BMP").passed_over.kind, pack::PassKind::not_a_picture);
  // Nothing was applied: the set is the game's.
  expect_the_game(r, game);

  // The second picture of a quarter set shows the first through its 0s:
  // 0 there would change the first one, which is named by its edit's name
  // where it has one, and otherwise as the program names it.
  const fs::path& sharing = set_dir("sharing");
  const auto shared = expected_pictures(sharing);
  for (const bool both : {false, true}) {
    const fs::path alone = fresh_dir(std::string("pack/refusals-through-") + (both ? "both" : "alone"));
    write_file(alone / "etc01f.bmp", bmp_of(hinted(sharing, shared.at("ETC01F.BMP"))));
    if (both) write_file(alone / "etc01e.bmp", bmp_of(shared.at("ETC01E.BMP")));
    const Outcome a = repack(alone, sharing);
    EXPECT_EQ(a.report("etc01f.bmp").refusal.kind, RefusalKind::disturbs);
    EXPECT_EQ(a.report("etc01f.bmp").refusal.other, both ? "etc01e.bmp" : "ETC01E.BMP");
  }
}

// The safety net: a model or a layout that is wrong never reaches the new
// set. Verification converts the new archive, finds the picture that is not
// what it must be, refuses the edit that changed it, and the archive is made
// again without it: the game's bytes. An edit of another archive stays
// applied.
TEST(Repack, VerificationRefusesAWrongModelOrLayout) {
  const fs::path& game = set_dir("a");
  const auto expected = expected_pictures(game);
  const Game g = read_game(game);
  const pack::Repacker repacker(g.bytes());
  const std::size_t op = static_cast<std::size_t>(&kOpSchedule - kSchedules.data());
  struct Case {
    std::string name;
    pack::RepackSeams seams;
  };
  const std::vector<Case> cases = {
      // Every pixel read from the byte after its own (the palette as it is,
      // so that the solver finds nothing wrong).
      {"a model one byte off", {[op](std::size_t a, pack::ArchiveModel& m) {
                                  if (a != op) return;
                                  for (pack::PictureModel& p : m.pictures) {
                                    for (pack::Op& o : p.ops) o.src = o.src.at(1);
                                  }
                                },
                                {}}},
      {"a layout that loses the edit", {{}, [&g, op](std::size_t a, std::vector<std::uint8_t>& bytes) {
                                          if (a == op) bytes = g.archives[op];
                                        }}},
  };
  const RawPicture op_edit = hinted(game, expected.at("OP000.BMP"));
  const RawPicture adv_edit = hinted(game, expected.at("ADV001.BMP"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path edits = fresh_dir("pack/safety-" + std::to_string(&c - cases.data()));
    write_file(edits / "OP000.BMP", bmp_of(op_edit));
    write_file(edits / "ADV001.BMP", bmp_of(adv_edit));
    std::vector<pack::EditInput> inputs;
    for (const std::string& name : names_in(edits)) inputs.push_back(edit_file(edits / name));
    pack::RepackOptions options;
    options.seams = c.seams;
    const Outcome r{repacker.repack(std::move(inputs), options)};
    const pack::EditReport& refused = r.report("OP000.BMP");
    EXPECT_EQ(refused.outcome, EditOutcome::refused);
    EXPECT_EQ(refused.refusal.kind, RefusalKind::verification);
    EXPECT_EQ(refused.refusal.other, "OP000.BMP");
    EXPECT_EQ(r.report("ADV001.BMP").outcome, EditOutcome::applied);
    EXPECT_FALSE(r.result.diverged);
    EXPECT_TRUE(r.result.archives[op].bytes == g.archives[op]) << "the game's archive, untouched";
    EXPECT_FALSE(r.result.archives[op].changed);
    expect_pictures(written(r, "safety-out-" + std::to_string(&c - cases.data())), expected,
                    {{"ADV001.BMP", adv_edit}});
  }
}

// What the engine asks of an edit's source: nothing for a file it passes
// over or refuses unread; the source's own failure as the refusal; a
// picture already decoded taken as it is.
TEST(Repack, AsksTheSourceOnlyForWhatItNeeds) {
  const fs::path& game = set_dir("a");
  const auto expected = expected_pictures(game);
  const Game g = read_game(game);
  const pack::Repacker repacker(g.bytes());
  std::map<std::string, int> asked;
  const auto source = [&](const std::string& name, std::function<pack::EditContent()> give) {
    pack::EditInput input;
    input.name = name;
    input.load = [&asked, name, give](std::uint64_t) {
      ++asked[name];
      return give();
    };
    return input;
  };
  const auto failing = [](RefusalKind kind, int error) {
    return [kind, error] {
      pack::EditContent c;
      c.failure = pack::refusal(kind);
      c.failure.failure.error = error;
      return c;
    };
  };
  const RawPicture edit = hinted(game, expected.at("OP000.BMP"));
  const auto decoded = [&] {
    pack::EditContent c;
    DecodedImage image;
    image.width = edit.width;
    image.height = edit.height;
    image.pixels = edit.pixels;
    for (std::size_t i = 0; i < 256; ++i) image.palette.push_back(shown(edit.palette, i));
    c.image = std::move(image);
    return c;
  };
  const auto never = [] { return pack::EditContent{}; };
  std::vector<pack::EditInput> inputs;
  inputs.push_back(source("notes.txt", never));
  inputs.push_back(source("ADV001.BMP", never));
  inputs.back().passed_over = pack::PassOver{pack::PassKind::not_a_file, {platform::FileType::fifo, 0, false}};
  inputs.push_back(source("ADV002.BMP", failing(RefusalKind::read_failed, EACCES)));
  inputs.push_back(source("ETC000.BMP", never));
  inputs.push_back(source("etc000.png", never));
  inputs.push_back(source("OP000.BMP", decoded));
  const Outcome r{repacker.repack(std::move(inputs), {})};

  EXPECT_EQ(asked, (std::map<std::string, int>{{"ADV002.BMP", 1}, {"OP000.BMP", 1}}));
  EXPECT_EQ(r.report("notes.txt").passed_over.kind, pack::PassKind::not_a_picture);
  EXPECT_EQ(r.report("ADV001.BMP").outcome, EditOutcome::passed_over);
  EXPECT_EQ(r.report("ADV001.BMP").passed_over.status.type, platform::FileType::fifo);
  EXPECT_EQ(r.report("ADV002.BMP").refusal.kind, RefusalKind::read_failed);
  EXPECT_EQ(r.report("ADV002.BMP").refusal.failure.error, EACCES);
  EXPECT_EQ(r.report("ETC000.BMP").refusal.kind, RefusalKind::given_twice);
  EXPECT_EQ(r.report("OP000.BMP").outcome, EditOutcome::applied);
  EXPECT_EQ(r.report("OP000.BMP").counts.pixels, 1u);
  EXPECT_EQ(r.warnings(), 2);
  // Only OP.PAK changed, and the index did not.
  EXPECT_FALSE(r.result.index.changed);
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    EXPECT_EQ(r.result.archives[a].changed, &kSchedules[a] == &kOpSchedule) << kSchedules[a].file_name;
  }
  expect_pictures(written(r, "sources-out"), expected, {{"OP000.BMP", edit}});
}

// Refusals that come from the archives: a damaged game, an entry that
// cannot grow, entries that share bytes.
TEST(Repack, RefusesWhatTheArchivesCannotTake) {
  struct Case {
    std::string name;
    std::string set;
    std::function<std::string(const fs::path& game)> damage;  // returns the picture to edit
    RefusalKind kind;
    int entry;  // the entry the refusal names
  };
  const auto adv = [](int j) { return kAdvSchedule.table_start + j; };
  const std::vector<Case> cases = {
      {"original_refused", "a",
       [&](const fs::path& game) {
         // ADV entry 1's sheet offset past its end.
         auto pak = read_file(game / "ADV.PAK");
         put_le24(pak, index_value(game, adv(1)) + 4, 0xFFFFF0);
         write_file(game / "ADV.PAK", pak);
         return std::string("ADV001.BMP");
       },
       RefusalKind::original_refused, 0},
      {"entry_damaged", "a",
       [&](const fs::path& game) {
         // The last entry reaches past the end of the archive.
         set_index_value(game, adv(812), static_cast<std::uint32_t>(fs::file_size(game / "ADV.PAK") + 10));
         return std::string("ADV32B.BMP");
       },
       RefusalKind::entry_damaged, 811},
      {"entry_shared", "a",
       [&](const fs::path& game) {
         // Entry 3 starts where entry 1 does (entry 2 ends before it begins).
         set_index_value(game, adv(3), index_value(game, adv(1)));
         return std::string("ADV001.BMP");
       },
       RefusalKind::entry_shared, 1},
      {"entry_too_large", "sharing",
       [&](const fs::path& game) {
         // OP entry 5 of the sharing set (two slots at one block) grown with
         // junk to just below what an entry may hold: an own copy of a block
         // does not fit any more.
         auto pak = read_file(game / "OP.PAK");
         const int t = kOpSchedule.table_start;
         const std::uint32_t end = index_value(game, t + 6);
         const std::uint32_t more = 868352 - 1000 - (end - index_value(game, t + 5));
         pak.insert(pak.begin() + end, more, 0x5A);
         write_file(game / "OP.PAK", pak);
         for (int v = 6; v <= kOpSchedule.entries; ++v) set_index_value(game, t + v, index_value(game, t + v) + more);
         return picture_named(convert(game), 5, "OP");
       },
       RefusalKind::entry_too_large, 5},
      {"entry_may_not_grow", "sharing",
       [&](const fs::path& game) {
         // Slot 2 of OP entry 5 of the sharing set past the entry: its
         // picture is refused, and more bytes could make it whole, so the
         // entry may not take an own copy of the block of slots 0 and 1.
         auto pak = read_file(game / "OP.PAK");
         put_le24(pak, index_value(game, kOpSchedule.table_start + 5) + 8, 0xFFFF00);
         write_file(game / "OP.PAK", pak);
         return picture_named(convert(game), 5, "OP");
       },
       RefusalKind::entry_may_not_grow, 5},
      {"index_short", "sharing",
       [&](const fs::path& game) {
         auto index = read_file(game / "INDEX.PAK");
         index.resize(index.size() - 4);
         write_file(game / "INDEX.PAK", index);
         return picture_named(convert(game), 5, "OP");
       },
       RefusalKind::index_short, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = copy_of(c.set, "damaged-" + c.name);
    const std::string name = c.damage(game);
    ASSERT_FALSE(name.empty());
    // The maker's edit of the picture, which the damage leaves as it was.
    const RawPicture e = hinted(set_dir(c.set), expected_pictures(set_dir(c.set)).at(name));
    const fs::path edits = fresh_dir("pack/damaged-edits-" + c.name);
    write_file(edits / name, bmp_of(e));
    const Outcome r = repack(edits, game);
    EXPECT_FALSE(r.result.diverged);
    const pack::EditReport& report = r.report(name);
    EXPECT_EQ(report.outcome, EditOutcome::refused);
    EXPECT_EQ(report.refusal.kind, c.kind);
    EXPECT_EQ(report.refusal.entry, c.entry);
    if (c.kind == RefusalKind::entry_shared) {
      EXPECT_EQ(report.refusal.other_entry, 3);
    }
    if (c.kind == RefusalKind::entry_too_large) {
      EXPECT_EQ(report.refusal.limit, kEntryBufSize);
    }
    expect_the_game(r, game);
  }
}


#ifdef PAK2BMP_HAVE_PNG
// A PNG of the picture: paletted with its 256 colours, or RGBA with every
// pixel of index 0 fully transparent (its colour whatever), as an editor
// saves a picture written with --transparent.
ByteVec png_of(const RawPicture& p, bool rgba) {
  PngLayout s;
  s.width = static_cast<std::uint32_t>(p.width);
  s.height = static_cast<std::uint32_t>(p.height);
  s.colour_type = rgba ? 6 : 3;
  for (int y = 0; y < p.height; ++y) {
    std::vector<std::uint16_t> row;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t v = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      if (!rgba) {
        row.push_back(v);
        continue;
      }
      const Rgba c = v == 0 ? Rgba{99, 98, 97, 0} : shown(p.palette, v);
      row.insert(row.end(), {c.r, c.g, c.b, c.a});
    }
    s.rows.push_back(row);
  }
  if (!rgba) {
    for (std::size_t i = 0; i < 256; ++i) s.palette.push_back(shown(p.palette, i));
  }
  return png_file(s);
}
#endif

// What a true-colour edit of `original` that shows the colours of `edit`
// becomes: a changed pixel takes the lowest index of its colour other than 0.
RawPicture as_true_colour(RawPicture edit, const RawPicture& original) {
  for (std::size_t i = 0; i < edit.pixels.size(); ++i) {
    if (edit.pixels[i] == original.pixels[i] || edit.pixels[i] == 0) continue;
    const Rgba c = shown(edit.palette, edit.pixels[i]);
    std::size_t lowest = 1;
    while (!(shown(edit.palette, lowest) == c)) ++lowest;
    edit.pixels[i] = static_cast<std::uint8_t>(lowest);
  }
  return edit;
}

// True-colour and PNG edits, a colour word rounded to 5 bits, and --nearest.
TEST(Repack, TakesTrueColourPngAndRoundsColours) {
  const fs::path& game = set_dir("a");
  const auto expected = expected_pictures(game);
  const fs::path edits = fresh_dir("pack/inputs-edits");
  std::map<std::string, RawPicture> edited;
  // A 24-bit BMP.
  edited["ETC001.BMP"] = hinted(game, expected.at("ETC001.BMP"));
  write_file(edits / "ETC001.BMP", rgb_bmp_of(edited["ETC001.BMP"]));
  edited["ETC001.BMP"] = as_true_colour(edited["ETC001.BMP"], expected.at("ETC001.BMP"));
  // A pixel of a colour no entry has, and no multiple of 8: (13, 100, 250)
  // is stored as (2, 13, 31) in the lowest free entry (no pixel shows it),
  // which keeps its bit 15.
  const RawPicture& adv8 = expected.at("ADV008.BMP");
  RawPicture rounded = hinted(game, adv8);
  std::size_t free = 1;
  while (std::count(adv8.pixels.begin(), adv8.pixels.end(), free) > 0) ++free;
  const RepackHint h8 = [&] {
    for (const RepackHint& x : repack_hints(game)) {
      if (x.name == "ADV008.BMP") return x;
    }
    return RepackHint{};
  }();
  BmpLayout layout;
  layout.width = rounded.width;
  layout.height = rounded.height;
  layout.bits = 24;
  for (const std::uint8_t v : adv8.pixels) layout.colours.push_back(shown(adv8.palette, v));
  layout.colours[static_cast<std::size_t>(h8.y * rounded.width + h8.x)] = Rgba{13, 100, 250, 255};
  write_file(edits / "ADV008.BMP", bmp_file(layout));
  rounded = with_pixel(with_colour(adv8, free, 2 | 13 << 5 | 31 << 10), h8.x, h8.y, static_cast<int>(free));
  edited["ADV008.BMP"] = rounded;
#ifdef PAK2BMP_HAVE_PNG
  edited["ADV006.BMP"] = hinted(game, expected.at("ADV006.BMP"));
  write_file(edits / "adv006.png", png_of(edited["ADV006.BMP"], false));
  edited["ADV001.BMP"] = hinted(game, expected.at("ADV001.BMP"));
  write_file(edits / "ADV001.PNG", png_of(edited["ADV001.BMP"], true));
  edited["ADV001.BMP"] = as_true_colour(edited["ADV001.BMP"], expected.at("ADV001.BMP"));
#endif
  const Outcome r = repack(edits, game);
  // The rounding is counted for the edit's line, and is no warning.
  EXPECT_EQ(r.report("ADV008.BMP").counts.rounded, 1u);
  EXPECT_EQ(std::make_pair(r.report("ADV008.BMP").counts.pixels, r.report("ADV008.BMP").counts.words),
            std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
  EXPECT_EQ(r.warnings(), 0);
  EXPECT_EQ(r.count(EditOutcome::applied), static_cast<int>(edited.size()));
  const pack::EditCounts etc = r.report("ETC001.BMP").counts;
  EXPECT_EQ(std::make_pair(etc.pixels, etc.words), std::make_pair(std::uint64_t{1}, std::uint64_t{0}));
  expect_pictures(written(r, "inputs-out"), expected, edited);
}

// The rules that keep an archive readable, seen in the bytes of the new set.
TEST(Repack, KeepsTheArchiveReadable) {
  const fs::path& game = set_dir("sharing");
  const auto expected = expected_pictures(game);
  const auto pictures = convert(game);
  const fs::path edits = fresh_dir("pack/readable-edits");
  std::map<std::string, RawPicture> edited;
  // The first picture of OP entry 5, whose block slot 1 names too: an own
  // copy of the block, where slot 0 may point only with byte 0's value.
  const std::string op = picture_named(pictures, 5, "OP");
  edited[op] = hinted(game, expected.at(op));
  // ADV entry 10's left half, much changed: its coding grows, the right
  // sheet moves back, the left sheet stays at byte 8.
  RawPicture left = expected.at("ADV00A.BMP");
  for (int y = 100; y < 140; ++y) {
    for (int x = 10; x < 200; ++x) left = with_pixel(left, x, y, 1 + (x * 7 + y * 13) % 200);
  }
  edited["ADV00A.BMP"] = by_colour(left, expected.at("ADV00A.BMP"));
  for (const auto& [name, p] : edited) write_file(edits / name, bmp_of(p));
  const Outcome r = repack(edits, game);
  ASSERT_TRUE(r.clean());
  const fs::path out = written(r, "readable-out");
  expect_pictures(out, expected, edited);

  const auto old_index = read_file(game / "INDEX.PAK"), new_index = read_file(out / "INDEX.PAK");
  const auto value = [](const ByteVec& index, int v) { return *le32(Bytes(index), 4 * std::uint64_t(v)); };
  const auto entry = [&](const fs::path& dir, const ByteVec& index, const Schedule& s, int j) {
    const auto pak = read_file(dir / std::string(s.file_name));
    return ByteVec(pak.begin() + value(index, s.table_start + j), pak.begin() + value(index, s.table_start + j + 1));
  };

  // OP entry 5: byte 0 (the directory length, 12) is the lowest byte of
  // slot 0's new offset; slot 1 still names the old block, which is as it was.
  const ByteVec op_old = entry(game, old_index, kOpSchedule, 5), op_new = entry(out, new_index, kOpSchedule, 5);
  EXPECT_EQ(op_new[0], 12);
  EXPECT_EQ(*le24(Bytes(op_new), 0) & 0xFF, 12u);
  EXPECT_GT(*le24(Bytes(op_new), 0), *le24(Bytes(op_old), 0));
  EXPECT_EQ(*le24(Bytes(op_new), 4), *le24(Bytes(op_old), 4));
  EXPECT_TRUE(std::equal(op_old.begin() + 4, op_old.end(), op_new.begin() + 4));
  EXPECT_GT(op_new.size(), op_old.size());

  // ADV entry 10: the kind byte and the left coding's head at byte 8; the
  // right coding moved back unchanged, the bytes between as they were.
  const ByteVec adv_old = entry(game, old_index, kAdvSchedule, 10), adv_new = entry(out, new_index, kAdvSchedule, 10);
  const std::int64_t delta = static_cast<std::int64_t>(adv_new.size()) - static_cast<std::int64_t>(adv_old.size());
  EXPECT_GT(delta, 0);
  EXPECT_TRUE(std::equal(adv_old.begin() + 8, adv_old.begin() + 11, adv_new.begin() + 8));
  const std::uint32_t right_old = *le24(Bytes(adv_old), 4), right_new = *le24(Bytes(adv_new), 4);
  EXPECT_EQ(right_new, right_old + delta);
  EXPECT_TRUE(std::equal(adv_old.begin() + right_old, adv_old.end(), adv_new.begin() + right_new));
  EXPECT_EQ(adv_old[right_old - 1], adv_new[right_new - 1]);  // junk before the right sheet

  // The tables: the first 418 values and the ETC table as they were; OP and
  // ADV values behind the changed entries moved by the entries' growth.
  for (int v = 0; v < kAdvSchedule.table_start; ++v) EXPECT_EQ(value(new_index, v), value(old_index, v)) << v;
  for (int v = 0; v <= kEtcSchedule.entries; ++v) {
    EXPECT_EQ(value(new_index, kEtcSchedule.table_start + v), value(old_index, kEtcSchedule.table_start + v));
  }
  for (int v = 0; v <= kAdvSchedule.entries; ++v) {
    const std::int64_t want = value(old_index, kAdvSchedule.table_start + v) + (v > 10 ? delta : 0);
    EXPECT_EQ(value(new_index, kAdvSchedule.table_start + v), want) << v;
  }
  const auto op_delta = static_cast<std::int64_t>(op_new.size() - op_old.size());
  for (int v = 0; v <= kOpSchedule.entries; ++v) {
    const std::int64_t want = value(old_index, kOpSchedule.table_start + v) + (v > 5 ? op_delta : 0);
    EXPECT_EQ(value(new_index, kOpSchedule.table_start + v), want) << v;
  }
  // Bytes before the first entry and after the last one, and the archive
  // without edits, as they were.
  const auto adv_pak_old = read_file(game / "ADV.PAK"), adv_pak_new = read_file(out / "ADV.PAK");
  const std::uint32_t first = value(old_index, kAdvSchedule.table_start);
  EXPECT_TRUE(std::equal(adv_pak_old.begin(), adv_pak_old.begin() + first, adv_pak_new.begin()));
  const std::uint32_t last = value(old_index, kAdvSchedule.table_start + kAdvSchedule.entries);
  EXPECT_TRUE(std::equal(adv_pak_old.begin() + last, adv_pak_old.end(), adv_pak_new.end() - (adv_pak_old.end() - adv_pak_old.begin() - last)));
  EXPECT_TRUE(read_file(game / "ETC.PAK") == read_file(out / "ETC.PAK"));
}

}  // namespace
}  // namespace pak2bmp::test

#endif

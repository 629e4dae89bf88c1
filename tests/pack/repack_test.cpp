// The repack on the sample maker's sets, in process: identity, an edit of
// every layout, every refusal, the rules that keep an archive readable, and
// the inputs (true colour, PNG, --nearest, rounded colours, damaged files).
// What the new archives give is converted again here and compared with the
// pictures the maker placed, edited as the test edited them.

#include "pack/repack.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/archive.hpp"
#include "base/fields.hpp"
#include "convert/drawing.hpp"
#include "convert/schedule.hpp"
#include "support/files.hpp"
#include "support/recording_sink.hpp"
#include "support/sample_sets.hpp"

#if defined(MAKE_SAMPLES_BIN)

namespace pak2bmp::test {
namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome repack(const fs::path& edits, const fs::path& out, const fs::path& game, bool nearest = false, bool dry = false) {
  std::FILE* err = std::tmpfile();
  Outcome r;
  r.status = pack::repack({edits.string(), out.string(), game.string(), dry, nearest}, err);
  std::fflush(err);
  std::rewind(err);
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) r.err.append(buf, n);
  std::fclose(err);
  return r;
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

void expect_same_files(const fs::path& a, const fs::path& b) {
  for (const char* f : {"INDEX.PAK", "OP.PAK", "ETC.PAK", "ADV.PAK"}) {
    EXPECT_TRUE(read_file(a / f) == read_file(b / f)) << f;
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

// The maker's edit of a picture.
RawPicture hinted(const fs::path& game, const RawPicture& p) {
  for (const RepackHint& h : repack_hints(game)) {
    if (h.name == p.name) return with_pixel(p, h.x, h.y, h.value);
  }
  ADD_FAILURE() << "no hint for " << p.name;
  return p;
}

class Identity : public testing::TestWithParam<std::string> {};

// No edits, and every picture as its own edit, give the game byte for byte.
TEST_P(Identity, GivesTheGameBackByteForByte) {
  const fs::path& game = set_dir(GetParam());
  const fs::path none = fresh_dir("pack/identity-none-" + GetParam());
  const fs::path out = fs::path(PAK2BMP_TEST_TMP) / "pack" / ("identity-out-" + GetParam());
  fs::remove_all(out);
  Outcome r = repack(none, out, game);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_files(out, game);

  const fs::path all = fresh_dir("pack/identity-all-" + GetParam());
  const auto expected = expected_pictures(game);
  for (const auto& [name, p] : expected) write_file(all / name, bmp_of(p));
  r = repack(all, out, game);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_for(r.err, "OP000.BMP"), "pak2bmp: OP000.BMP: applied (no change)");
  EXPECT_NE(r.err.find(std::to_string(expected.size()) + " applied, 0 refused, 0 warnings"), std::string::npos) << r.err;
  expect_same_files(out, game);

  // The same as true colour: each pixel of its original's colour keeps its
  // index.
  const fs::path rgb = fresh_dir("pack/identity-rgb-" + GetParam());
  for (const auto& [name, p] : expected) write_file(rgb / name, rgb_bmp_of(p));
  r = repack(rgb, out, game);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_files(out, game);
}

INSTANTIATE_TEST_SUITE_P(Sets, Identity, testing::Values("a", "b", "sharing"));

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
    // A pixel only it shows, and a colour it does not show.
    RawPicture e = with_colour(hinted(game, expected.at(name)), 250, 0x1234);
    write_file(edits / name, bmp_of(e));
    edited[name] = e;
  }
  // Entry 793 takes entry 792's colour words: a colour changed in both, the
  // same, is applied to both.
  std::map<std::string, RawPicture> carried;
  for (const char* name : {"ADV318.BMP", "ADV319.BMP"}) {
    carried[name] = with_colour(expected.at(name), 7, 0x1234);
    write_file(edits / name, bmp_of(carried[name]));
  }
  const fs::path out = fs::path(PAK2BMP_TEST_TMP) / "pack" / "layouts-out";
  fs::remove_all(out);
  const Outcome r = repack(edits, out, game);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& [name, e] : edited) {
    EXPECT_EQ(line_for(r.err, name), "pak2bmp: " + name + ": applied (1 pixel and 1 colour word changed)");
  }
  for (const auto& [name, e] : carried) {
    EXPECT_EQ(line_for(r.err, name), "pak2bmp: " + name + ": applied (1 colour word changed)");
    edited[name] = e;
  }
  expect_pictures(out, expected, edited);
}

// Every reason an edit is refused, each named in its line.
TEST(Repack, RefusesWithItsReason) {
  const fs::path& game = set_dir("a");
  const auto expected = expected_pictures(game);
  const fs::path edits = fresh_dir("pack/refusals-edits");
  const auto put = [&](const std::string& name, const ByteVec& bytes) { write_file(edits / name, bytes); };
  ByteVec cut = bmp_of(expected.at("ADV001.BMP"));
  cut.resize(cut.size() / 2);
  put("ADV001.BMP", cut);
  put("ADV002.BMP", ByteVec{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
  RawPicture narrow = expected.at("ADV003.BMP");
  narrow.width = 8;
  narrow.height = static_cast<int>(narrow.pixels.size() / 8);
  put("ADV003.BMP", bmp_of(narrow));
  put("ADV004.BMP", bmp_of(expected.at("ADV004.BMP")));
  put("adv004.bmp", bmp_of(expected.at("ADV004.BMP")));
  RawPicture off = expected.at("ADV005.BMP");
  ByteVec rgb = rgb_bmp_of(off);
  rgb[rgb.size() - 2] = 3;  // a channel of the last stored pixel: no palette colour is 3
  put("ADV005.BMP", rgb);
  put("ADV000.BMP", bmp_of(with_pixel(expected.at("ADV000.BMP"), 0, 0, 1)));
  put("ADV00F.BMP", bmp_of(hinted(game, expected.at("ADV00F.BMP"))));
  put("ADV319.BMP", bmp_of(with_colour(expected.at("ADV319.BMP"), 7, 0x0421)));
  put("ADV318.BMP", bmp_of(with_colour(expected.at("ADV318.BMP"), 9, 0x0421)));
  put("ADV006.BMP", ByteVec((std::size_t{16} << 20) + 1, 'B'));
  put("ADV999.BMP", bmp_of(expected.at("ADV006.BMP")));

  const fs::path out = fs::path(PAK2BMP_TEST_TMP) / "pack" / "refusals-out";
  fs::remove_all(out);
  const Outcome r = repack(edits, out, game);
  EXPECT_EQ(r.status, 2);
  const struct {
    const char* file;
    const char* reason;
  } want[] = {
      {"ADV001.BMP", "refused: the file is cut short"},
      {"ADV002.BMP", "refused: it is neither a BMP nor a PNG file"},
      {"ADV003.BMP", "refused: it is 8x"},
      {"ADV004.BMP", "refused: adv004.bmp names the same picture"},
      {"adv004.bmp", "refused: ADV004.BMP names the same picture"},
      {"ADV005.BMP", "refused: 1 colour is not in the picture's palette, for example #"},
      {"ADV000.BMP", "refused: 1 changed pixel lies outside every sprite rectangle, for example (0,0)"},
      {"ADV00F.BMP", "refused: 3 pixels of the picture need other values from sheet bytes that other pixels show"},
      {"ADV319.BMP", "refused: it would change ADV318.BMP, which takes its palette from the same bytes"},
      {"ADV318.BMP", "refused: it would change ADV319.BMP, which takes its palette from the same bytes"},
      {"ADV006.BMP", "refused: the file has 16777216 bytes, more than any edited picture needs"},
      {"ADV999.BMP", "not a picture of this game; ignored"},
  };
  for (const auto& w : want) {
    EXPECT_NE(line_for(r.err, w.file).find(w.reason), std::string::npos) << w.file << ": " << line_for(r.err, w.file);
  }
  // Nothing was applied: the set is the game's.
  expect_same_files(out, game);
}

// Refusals that come from the archives: a damaged game, an entry that
// cannot grow, entries that share bytes.
TEST(Repack, RefusesWhatTheArchivesCannotTake) {
  struct Case {
    std::string name;
    std::string set;
    std::function<std::string(const fs::path& game)> damage;  // returns the picture to edit
    std::string reason;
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
       "the game's own picture could not be made"},
      {"entry_damaged", "a",
       [&](const fs::path& game) {
         // The last entry reaches past the end of the archive.
         set_index_value(game, adv(812), static_cast<std::uint32_t>(fs::file_size(game / "ADV.PAK") + 10));
         return std::string("ADV32B.BMP");
       },
       "did not load whole"},
      {"entry_shared", "a",
       [&](const fs::path& game) {
         // Entry 3 starts where entry 1 does (entry 2 ends before it begins).
         set_index_value(game, adv(3), index_value(game, adv(1)));
         return std::string("ADV001.BMP");
       },
       "the bytes of entry 1 are shared with entry 3"},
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
       "would grow to"},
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
       "entry 5 would grow, but it holds a picture that could not be made"},
      {"index_short", "sharing",
       [&](const fs::path& game) {
         auto index = read_file(game / "INDEX.PAK");
         index.resize(index.size() - 4);
         write_file(game / "INDEX.PAK", index);
         return picture_named(convert(game), 5, "OP");
       },
       "INDEX.PAK is too short"},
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
    const fs::path out = fs::path(PAK2BMP_TEST_TMP) / "pack" / ("damaged-out-" + c.name);
    fs::remove_all(out);
    const Outcome r = repack(edits, out, game);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(line_for(r.err, name).find("refused: "), std::string::npos) << r.err;
    EXPECT_NE(line_for(r.err, name).find(c.reason), std::string::npos) << line_for(r.err, name);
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
  // A colour word that is no multiple of 8: (13, 100, 250) is stored as
  // (2, 13, 31), the original's bit 15 kept.
  RawPicture rounded = hinted(game, expected.at("ADV008.BMP"));
  BmpLayout layout;
  layout.width = rounded.width;
  layout.height = rounded.height;
  for (std::size_t i = 0; i < 256; ++i) layout.palette.push_back(shown(rounded.palette, i));
  layout.palette[200] = Rgba{13, 100, 250, 255};
  layout.indices = rounded.pixels;
  write_file(edits / "ADV008.BMP", bmp_file(layout));
  edited["ADV008.BMP"] = with_colour(rounded, 200, 2 | 13 << 5 | 31 << 10);
#ifdef PAK2BMP_HAVE_PNG
  edited["ADV006.BMP"] = hinted(game, expected.at("ADV006.BMP"));
  write_file(edits / "adv006.png", png_of(edited["ADV006.BMP"], false));
  edited["ADV001.BMP"] = hinted(game, expected.at("ADV001.BMP"));
  write_file(edits / "ADV001.PNG", png_of(edited["ADV001.BMP"], true));
  edited["ADV001.BMP"] = as_true_colour(edited["ADV001.BMP"], expected.at("ADV001.BMP"));
#endif
  const fs::path out = fs::path(PAK2BMP_TEST_TMP) / "pack" / "inputs-out";
  fs::remove_all(out);
  const Outcome r = repack(edits, out, game);
  EXPECT_EQ(r.status, 2) << r.err;  // the rounding warned
  EXPECT_NE(r.err.find("pak2bmp: ADV008.BMP: 1 palette entry was rounded to the 5 bits per channel the archive stores\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(line_for(r.err, "ETC001.BMP"), "pak2bmp: ETC001.BMP: applied (1 pixel changed)");
  EXPECT_NE(r.err.find("4 applied, 0 refused, 1 warning"), std::string::npos) << r.err;
  expect_pictures(out, expected, edited);

  // A colour one step off a palette colour: refused, or with --nearest
  // moved to the lowest index of that colour other than 0.
  RawPicture near = hinted(game, expected.at("ADV007.BMP"));
  const RepackHint h = [&] {
    for (const RepackHint& x : repack_hints(game)) {
      if (x.name == "ADV007.BMP") return x;
    }
    return RepackHint{};
  }();
  BmpLayout rgb;
  rgb.width = near.width;
  rgb.height = near.height;
  rgb.bits = 24;
  for (const std::uint8_t v : near.pixels) rgb.colours.push_back(shown(near.palette, v));
  Rgba& odd = rgb.colours[static_cast<std::size_t>(h.y * near.width + h.x)];
  odd.r = static_cast<std::uint8_t>(odd.r + 1);
  near = as_true_colour(near, expected.at("ADV007.BMP"));
  const fs::path nearest_edits = fresh_dir("pack/inputs-nearest");
  write_file(nearest_edits / "ADV007.BMP", bmp_file(rgb));
  const Outcome refused = repack(nearest_edits, out, game);
  EXPECT_NE(line_for(refused.err, "ADV007.BMP").find("refused: 1 colour is not in the picture's palette"), std::string::npos);
  const Outcome moved = repack(nearest_edits, out, game, true);
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(line_for(moved.err, "ADV007.BMP"),
            "pak2bmp: ADV007.BMP: applied (1 pixel changed; 1 pixel moved to the nearest colour)");
  expect_pictures(out, expected, {{"ADV007.BMP", near}});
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
  edited["ADV00A.BMP"] = left;
  for (const auto& [name, p] : edited) write_file(edits / name, bmp_of(p));
  const fs::path out = fs::path(PAK2BMP_TEST_TMP) / "pack" / "readable-out";
  fs::remove_all(out);
  const Outcome r = repack(edits, out, game);
  ASSERT_EQ(r.status, 0) << r.err;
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

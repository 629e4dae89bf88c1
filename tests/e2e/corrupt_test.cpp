// The built program on damaged copies of an intact sample set: entries whose
// offsets, lengths or contents are out of bounds, mixed among good ones, and
// whole files that are cut short, empty, foreign or not files at all.
//
// For each damaged copy: nothing crashes; every picture written is a whole
// one, under a name the intact set also gives, with the very bytes the
// intact set gives; no temporary is left; each damaged entry is named in a
// warning, and where the damage leaves the numbering known, so is each
// picture that is missing; the exit status is 2 (1 where a fatal error
// applies). The intact set comes from the sample maker (set a, and set b for
// the foreign index); without it, OP alone is checked on a set built here.

#include <gtest/gtest.h>

#include <functional>

#include "support/console.hpp"
#include "support/hostile.hpp"

namespace pak2bmp {
namespace {

using namespace hostile;

constexpr std::uint32_t kFar = 0xFFFFFF;  // the largest 24-bit block offset

struct Archive {
  const char* tag;
  int table_start;
  int entries;
  std::string file() const { return std::string(tag) + ".PAK"; }
};
const Archive kOp{"OP", 1325, 76}, kEtc{"ETC", 1231, 93}, kAdv{"ADV", 418, 812};

// A sample set held in memory: INDEX.PAK and the archives, by file name.
struct Set {
  std::map<std::string, Buf> files;

  Buf& index() { return files.at("INDEX.PAK"); }
  std::uint32_t value(int v) {
    const Buf& i = index();
    std::uint32_t x = 0;
    for (int k = 3; k >= 0; --k) x = x << 8 | i.at(4 * static_cast<std::size_t>(v) + k);
    return x;
  }
  void set_value(int v, std::uint32_t x) { put_le(index(), 4 * static_cast<std::size_t>(v), x, 4); }

  // Entry j of an archive: where it starts in the archive, and its length.
  std::uint32_t start(const Archive& a, int j) { return value(a.table_start + j); }
  std::uint32_t length(const Archive& a, int j) { return value(a.table_start + j + 1) - start(a, j); }
  std::uint32_t field(const Archive& a, int j, std::uint32_t pos, int bytes) {
    const Buf& p = files.at(a.file());
    std::uint32_t x = 0;
    for (int k = bytes - 1; k >= 0; --k) x = x << 8 | p.at(start(a, j) + pos + k);
    return x;
  }
  // Overwrites `bytes` bytes at entry byte `pos` with the little-endian x.
  void poke(const Archive& a, int j, std::uint32_t pos, std::uint32_t x, int bytes) {
    put_le(files.at(a.file()), start(a, j) + pos, x, bytes);
  }

  void write(const fs::path& dir) const {
    fs::create_directories(dir);
    for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
  }
};

Set load_set(const fs::path& dir) {
  Set s;
  for (const auto& [name, bytes] : files_in(dir)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".PAK") s.files[name] = bytes;
  }
  return s;
}

// The start of a long text, for failure messages.
std::string head(const std::string& s) { return s.size() > 3000 ? s.substr(0, 3000) + "..." : s; }

// What a damaged copy must give besides exit status 2.
struct Expect {
  std::vector<int> bad_entries;  // each named in a warning
  int missing = -1;              // pictures that must be missing, all named; -1: not known
  int min_missing = 0;           // when the count is not known
};

Expect expect(std::vector<int> bad_entries, int missing, int min_missing = 0) {
  Expect e;
  e.bad_entries = std::move(bad_entries);
  e.missing = missing;
  e.min_missing = min_missing;
  return e;
}

struct Case {
  const char* name;
  std::function<Expect(Set&)> damage;
};

class CorruptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fresh_dir("corrupt-" + std::to_string(getpid()));  // tests may run side by side
#ifdef MAKE_SAMPLES_BIN
    for (const char* set : {"a", "b"}) {
      const fs::path d = root_ / (std::string("intact-") + set);
      const Outcome o = run_program({MAKE_SAMPLES_BIN, "--set", set, d.string()}, root_ / "make");
      if (o.status == 0) sets_[set] = load_set(d);
    }
#endif
    if (!sets_.count("a")) {
      const fs::path d = root_ / "intact-a";
      fs::create_directories(d);
      write_op_set(d);
      sets_["a"] = load_set(d);
    }
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void SetUp() override { ASSERT_TRUE(sets_.count("a")) << "no intact set to damage"; }

  // The pictures of the intact set for one archive; skips the test when the
  // set has no such archive or its converter gives no pictures yet.
  const std::map<std::string, Buf>& intact(const Archive& a) {
    auto it = intact_.find(a.tag);
    if (it == intact_.end()) {
      std::map<std::string, Buf> pictures;
      Set& s = sets_.at("a");
      if (s.files.count(a.file())) {
        const fs::path dir = root_ / (std::string("intact-out-") + a.tag);
        s.write(root_ / "intact-in");
        fs::create_directories(dir);
        const Outcome o = convert(root_ / "intact-in" / a.file(), dir);
        EXPECT_EQ(o.status, 0) << o.err;
        pictures = files_in(dir);
      }
      it = intact_.emplace(a.tag, std::move(pictures)).first;
    }
    return it->second;
  }

  static Outcome convert(const fs::path& archive, const fs::path& out) {
    return run_program({PAK2BMP_BIN, "-o", out.string(), archive.string()}, out.string());
  }

  // Damages a copy of set a as `c` says, converts `archive` of it, and checks.
  void check_case(const Archive& a, const Case& c, const std::string& archive_name = "") {
    SCOPED_TRACE(c.name);
    const auto& good = intact(a);
    Set s = sets_.at("a");
    const Expect e = c.damage(s);
    const fs::path in = root_ / (std::string("in-") + c.name), out = root_ / (std::string("out-") + c.name);
    fs::remove_all(in);
    fs::remove_all(out);
    s.write(in);
    fs::create_directories(out);
    const Outcome o = convert(in / (archive_name.empty() ? a.file() : archive_name), out);
    EXPECT_EQ(o.signal, 0) << "the program was killed by signal " << o.signal;
    EXPECT_EQ(o.status, 2) << o.out << head(o.err);
    check_pictures(good, out, o.err, e);
    for (int j : e.bad_entries) {
      EXPECT_NE(o.err.find(a.file() + " entry " + std::to_string(j) + ": "), std::string::npos)
          << "entry " << j << " is not named in a warning:\n" << head(o.err);
    }
  }

  static void check_pictures(const std::map<std::string, Buf>& good, const fs::path& out, const std::string& err,
                             const Expect& e) {
    const auto made = files_in(out);
    int missing = 0;
    for (const auto& [name, bytes] : made) {
      ASSERT_FALSE(temporary_name(name)) << "temporary left: " << name;
      ASSERT_TRUE(good.count(name)) << name << " is not a picture of the intact set";
      EXPECT_TRUE(good.at(name) == bytes) << name << " differs from the intact set's";
    }
    for (const auto& [name, bytes] : good) {
      if (made.count(name)) continue;
      ++missing;
      if (e.missing >= 0) {
        EXPECT_NE(err.find(" " + name + " "), std::string::npos) << name << " is missing and not named";
      }
    }
    if (e.missing >= 0) {
      EXPECT_EQ(missing, e.missing) << head(err);
    } else {
      EXPECT_GE(missing, e.min_missing);
    }
  }

  // Crash-only: whatever the bytes, a run ends by itself with 0 or 2 and
  // leaves only whole pictures under real names.
  void check_survives(const char* name, const Set& s, const std::string& archive_name) {
    SCOPED_TRACE(name);
    const fs::path in = root_ / (std::string("in-") + name), out = root_ / (std::string("out-") + name);
    fs::remove_all(in);
    fs::remove_all(out);
    s.write(in);
    fs::create_directories(out);
    const Outcome o = convert(in / archive_name, out);
    EXPECT_EQ(o.signal, 0);
    EXPECT_TRUE(o.status == 0 || o.status == 2) << o.status << o.out;
    for (const auto& [file, bytes] : files_in(out)) {
      EXPECT_TRUE(picture_name(file)) << file;
      EXPECT_TRUE(whole_bmp(bytes)) << file;
    }
  }

  static bool has(const char* set, const Archive& a) { return sets_.count(set) && sets_.at(set).files.count(a.file()); }

  static inline fs::path root_;
  static inline std::map<std::string, Set> sets_;
  std::map<std::string, std::map<std::string, Buf>> intact_;
};

// ---- Damage shared by every archive ------------------------------------------

// The archive cut `keep` bytes into entry `j`: entry j and all after it lose
// their pictures.
Expect truncate_at(Set& s, const Archive& a, int j, std::uint32_t keep, int missing) {
  Buf& p = s.files.at(a.file());
  p.resize(std::min<std::size_t>(p.size(), s.start(a, j) + keep));
  return expect({j}, missing, 1);
}

// ---- OP --------------------------------------------------------------------

// A directory-walk entry of fixed picture size whose walk (directory length,
// byte 0) reaches the slot at position 4: changing that slot keeps the count.
int op_walk_entry_with_two_slots(Set& s) {
  for (int j : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 19}) {
    if (s.length(kOp, j) >= 8 && s.field(kOp, j, 0, 1) > 4) return j;
  }
  return -1;
}

TEST_F(CorruptTest, OpDamagedEntriesAmongGoodOnes) {
  const int pictures = static_cast<int>(intact(kOp).size());
  ASSERT_GT(pictures, 30);
  const Case cases[] = {
      {"op-blocks-out-of-reach",
       [](Set& s) {
         Expect e;
         s.poke(kOp, 16, 4, kFar, 3);  // entry 16, second of its four slots: 0xFFFFFF
         s.poke(kOp, 21, 0, s.length(kOp, 21) - 10, 3);  // a block that runs past the entry
         e.bad_entries = {16, 21};
         const int w = op_walk_entry_with_two_slots(s);
         if (w >= 0) {
           s.poke(kOp, w, 4, 0x800000, 3);  // past entry_buf
           e.bad_entries.push_back(w);
         }
         e.missing = static_cast<int>(e.bad_entries.size());
         return e;
       }},
      {"op-index-out-of-order",
       [](Set& s) {
         // Entry 24 ends before it begins; entries 31 and 32 begin past the
         // end of the archive (31 wholly, 32 ending before it begins); the
         // last entry, 75, is longer than entry_buf, its own bytes first.
         const auto size = static_cast<std::uint32_t>(s.files.at("OP.PAK").size());
         const std::uint32_t end75 = s.start(kOp, 75) + 900000;
         s.set_value(1325 + 24, s.value(1325 + 25) + 1);
         s.set_value(1325 + 31, size + 1000);
         s.set_value(1325 + 32, size + 2000);
         s.set_value(1325 + 76, end75);
         s.files.at("OP.PAK").resize(std::max(end75, size + 3000), 0);
         return expect({24, 31, 32, 75}, 3);
       }},
      {"op-truncated-archive", [](Set& s) { return truncate_at(s, kOp, 40, 1000, -1); }},
      {"op-short-index",
       [](Set& s) {
         s.index().resize(5400);  // the OP table stops after entry 23's start
         return expect({24}, -1, 26);
       }},
      {"op-zero-length-archive",
       [pictures](Set& s) {
         s.files.at("OP.PAK").clear();
         return expect({}, -1, pictures);
       }},
  };
  for (const Case& c : cases) check_case(kOp, c);

  // The archive is a folder: it cannot be opened. (Named as "OP", since a
  // folder named on the command line is taken as a game folder.)
  const fs::path in = root_ / "in-op-folder", out = root_ / "out-op-folder";
  fs::remove_all(in);
  fs::create_directories(in / "OP.PAK");
  fs::create_directories(out);
  write_file(in / "INDEX.PAK", sets_.at("a").index());
  const Outcome o = convert(in / "OP", out);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "file open error![" + (in / "OP.PAK").string() + "]\n");
  EXPECT_EQ(o.err, "pak2bmp: " + (in / "OP.PAK").string() + ": Is a directory\n");
  EXPECT_TRUE(files_in(out).empty());
}

// ---- ADV -------------------------------------------------------------------

struct AdvKinds {
  std::vector<int> composite, two_half;  // entries by kind, in order
};

AdvKinds adv_kinds(Set& s) {
  AdvKinds k;
  for (int j = 0; j < 811; ++j) {  // 811, the last, is kept for cuts
    if (s.length(kAdv, j) < 14) continue;
    (s.field(kAdv, j, 8, 1) == 2 ? k.composite : k.two_half).push_back(j);
  }
  return k;
}

TEST_F(CorruptTest, AdvDamagedEntriesAmongGoodOnes) {
  if (!has("a", kAdv) || intact(kAdv).empty()) GTEST_SKIP() << "no ADV samples or no ADV converter yet";
  const Case cases[] = {
      {"adv-bounds",
       [](Set& s) {
         const AdvKinds k = adv_kinds(s);
         Expect e;
         auto bad = [&](int j) { e.bad_entries.push_back(j); };
         // Two-half entries: the right sheet far away, then the left sheet's
         // decoded length (bytes 8-10, whose first byte is the kind byte,
         // never 2 here) set to 0, 100, 511, 307,201 and 0xFFFFFF.
         if (k.two_half.size() >= 6) {
           s.poke(kAdv, k.two_half[0], 4, kFar, 3);
           bad(k.two_half[0]);
           const std::uint32_t lengths[] = {0, 100, 511, 307201, 0xFFFFFF};
           for (int i = 0; i < 5; ++i) {
             s.poke(kAdv, k.two_half[1 + i], 8, lengths[i], 3);
             bad(k.two_half[1 + i]);
           }
         }
         // Composite entries: the sheet far away; its decoded length 100.
         if (k.composite.size() >= 2) {
           s.poke(kAdv, k.composite[0], 4, kFar, 3);
           bad(k.composite[0]);
           const int c1 = k.composite[1];
           s.poke(kAdv, c1, s.field(kAdv, c1, 4, 3), 100, 3);
           bad(c1);
         }
         // The last entry ends 20 bytes into its sheet at bytes 4-6 (the
         // right half or the sprite sheet): a coded stream cut short.
         s.set_value(418 + 812, s.start(kAdv, 811) + s.field(kAdv, 811, 4, 3) + 20);
         bad(811);
         e.missing = static_cast<int>(e.bad_entries.size());
         return e;
       }},
      {"adv-index-out-of-order",
       [](Set& s) {
         // 811 ends before it begins; 400 and 401 begin past the end.
         const auto size = static_cast<std::uint32_t>(s.files.at("ADV.PAK").size());
         s.set_value(418 + 812, s.start(kAdv, 811) - 1);
         s.set_value(418 + 400, size + 10);
         s.set_value(418 + 401, size + 20);
         return expect({400, 401, 811}, 3);
       }},
      {"adv-truncated-archive", [](Set& s) { return truncate_at(s, kAdv, 700, 30, 112); }},
      {"adv-zero-length-archive",
       [](Set& s) {
         s.files.at("ADV.PAK").clear();
         return expect({0, 811}, 812);
       }},
  };
  for (const Case& c : cases) check_case(kAdv, c);
}

// ---- ETC -------------------------------------------------------------------

TEST_F(CorruptTest, EtcDamagedEntriesAmongGoodOnes) {
  if (!has("a", kEtc) || intact(kEtc).empty()) GTEST_SKIP() << "no ETC samples or no ETC converter yet";
  const int pictures = static_cast<int>(intact(kEtc).size());
  const Case cases[] = {
      {"etc-bounds",
       [](Set& s) {
         Expect e;
         auto bad = [&](int j) { e.bad_entries.push_back(j); };
         s.poke(kEtc, 2, 4, kFar, 3);  // sheet set: picture 1's sheet far away
         bad(2);
         // Packed pictures whose decoded length is 0, 100, 511, 307,201
         // (more than the canvas) and 0xFFFFFF.
         const std::uint32_t lengths[] = {0, 100, 511, 307201, 0xFFFFFF};
         for (int i = 0; i < 5; ++i) {
           s.poke(kEtc, 48 + i, 4, lengths[i], 3);
           bad(48 + i);
         }
         s.poke(kEtc, 86, 12, kFar, 3);  // 512 x 480: bottom right quarter far away
         bad(86);
         s.poke(kEtc, 85, 8, s.length(kEtc, 85) + 5, 3);  // second picture's left half past the entry
         bad(85);
         // Sheet list 47: its slot 1 far away; pair list 59: the right half of
         // its first pair far away; pair list 60: the left half (bytes 1-2,
         // so that the directory length in byte 0 stays).
         if (s.field(kEtc, 47, 0, 1) > 4) {
           s.poke(kEtc, 47, 4, kFar, 3);
           bad(47);
         }
         if (s.field(kEtc, 59, 0, 1) > 0) {
           s.poke(kEtc, 59, 4, kFar, 3);
           bad(59);
         }
         if (s.field(kEtc, 60, 0, 1) > 0) {
           s.poke(kEtc, 60, 1, 0xFFFF, 2);
           bad(60);
         }
         e.missing = static_cast<int>(e.bad_entries.size());
         return e;
       }},
      // Cut 100 bytes into entry 85: the twelve pictures of 85-92 are lost.
      {"etc-truncated-archive", [](Set& s) { return truncate_at(s, kEtc, 85, 100, 12); }},
      {"etc-zero-length-archive",
       [pictures](Set& s) {
         s.files.at("ETC.PAK").clear();
         return expect({2, 48, 92}, -1, pictures);
       }},
  };
  for (const Case& c : cases) check_case(kEtc, c);
}


// ---- Rectangles placed past a sheet's decoded bytes --------------------------
//
// A sprite record may reach below the last row its sheet decodes to. The
// rectangle stays inside the sheet buffer, so it is drawn as the format
// says, with whatever the buffer holds there; that is not a refusal, and the
// rest of the archive is untouched by it.

TEST_F(CorruptTest, SpriteRecordPastItsSheetIsDrawnNotRefused) {
  if (!has("a", kAdv) || intact(kAdv).empty()) GTEST_SKIP() << "no ADV samples";
  Set s = sets_.at("a");
  int moved = -1;
  for (int c : adv_kinds(s).composite) {
    const std::uint32_t sheet = s.field(kAdv, c, 4, 3);
    const std::uint32_t length = s.field(kAdv, c, sheet, 3);
    if (s.field(kAdv, c, 10, 1) == 0) continue;
    const std::uint32_t w = s.field(kAdv, c, 16, 1), h = s.field(kAdv, c, 17, 1), x = s.field(kAdv, c, 18, 1);
    if (w == 0 || h == 0 || 12 + 256 * (255 + h - 1) + x + w - 1 < length) continue;
    s.poke(kAdv, c, 19, 255, 1);  // source row 255: far below the sheet's rows
    moved = c;
    break;
  }
  ASSERT_GE(moved, 0) << "no composite entry to move";
  const auto& good = intact(kAdv);
  std::map<std::string, Buf> runs[2];
  for (int r = 0; r < 2; ++r) {
    const fs::path in = root_ / "in-sprite-past", out = root_ / ("out-sprite-past-" + std::to_string(r));
    fs::remove_all(in);
    fs::remove_all(out);
    s.write(in);
    fs::create_directories(out);
    const Outcome o = convert(in / kAdv.file(), out);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0) << head(o.err);
    EXPECT_EQ(o.err, test::summary((in / kAdv.file()).string(), 812, out.string() + "/"));
    runs[r] = files_in(out);
  }
  ASSERT_EQ(runs[0].size(), good.size());
  EXPECT_TRUE(runs[0] == runs[1]) << "the same archive gives the same pictures every time";
  char name[16];
  std::snprintf(name, sizeof name, "ADV%03X.BMP", moved);
  for (const auto& [file, bytes] : runs[0]) {
    EXPECT_TRUE(whole_bmp(bytes)) << file;
    if (file != name) {
      EXPECT_TRUE(good.at(file) == bytes) << file << " differs from the intact set's";
    }
  }
}

// ---- Foreign and renamed files ---------------------------------------------

TEST_F(CorruptTest, ForeignIndexAndRenamedArchivesEndCleanly) {
  if (!has("b", kOp) || !has("a", kEtc) || !has("a", kAdv)) GTEST_SKIP() << "needs both sample sets";
  for (const Archive* a : {&kOp, &kEtc, &kAdv}) {
    Set s = sets_.at("a");
    s.files["INDEX.PAK"] = sets_.at("b").files.at("INDEX.PAK");
    check_survives((std::string("foreign-index-") + a->tag).c_str(), s, a->file());
  }
  // Each archive under the name of the next one.
  const Archive* order[] = {&kOp, &kEtc, &kAdv};
  for (int i = 0; i < 3; ++i) {
    const Archive& from = *order[i];
    const Archive& as = *order[(i + 1) % 3];
    Set s;
    s.files["INDEX.PAK"] = sets_.at("a").files.at("INDEX.PAK");
    s.files[as.file()] = sets_.at("a").files.at(from.file());
    check_survives((std::string("renamed-") + from.tag + "-as-" + as.tag).c_str(), s, as.file());
  }
}

}  // namespace
}  // namespace pak2bmp

// --gallery on the built program: the page beside the pictures of a whole
// game, of one archive, of several archives of one call, in BMP and PNG, of
// intact and damaged sets and with --only; what it does with --list and -n,
// and a page that cannot be written. (The page in a browser is checked by
// .ci/gallery.sh.)

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "imaging/png.hpp"
#include "output/names.hpp"
#include "support/files.hpp"
#include "support/op_fixture.hpp"
#include "support/sample_sets.hpp"

namespace pak2bmp {
namespace {

namespace fs = std::filesystem;
using test::fresh_dir;
using test::names_in;
using test::run_program;

#ifdef MAKE_SAMPLES_BIN

std::string page_of(const fs::path& out) {
  const auto bytes = test::read_file(out / "index.html");
  return std::string(bytes.begin(), bytes.end());
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The picture files of a folder, by archive tag.
std::map<std::string, std::vector<std::string>> pictures_by_tag(const fs::path& out) {
  std::map<std::string, std::vector<std::string>> by_tag;
  for (const std::string& name : names_in(out)) {
    if (name == "index.html") continue;
    by_tag[name.substr(0, name.size() - 7)].push_back(name);
  }
  return by_tag;
}

// The names a run said it refused on standard error.
std::vector<std::string> refused_in(const std::string& err) {
  std::vector<std::string> names;
  const std::regex line(" entry [0-9]+: ([A-Z0-9]+\\.(BMP|PNG)) not written: ");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// Every file of the folder is on the page once, as its thumbnail, in the
// section of its archive with that archive's count; every refusal said is a
// placeholder; sections come in the run's order and nothing else is there.
void expect_page_shows(const fs::path& out, const std::string& err, const std::vector<std::string>& tags) {
  const std::string page = page_of(out);
  const auto files = pictures_by_tag(out);
  const auto refused = refused_in(err);
  std::size_t total = 0;
  std::size_t last_section = 0;
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag);
    const auto it = files.find(tag);
    const std::size_t count = it == files.end() ? 0 : it->second.size();
    std::size_t tag_refused = 0;
    for (const std::string& r : refused) tag_refused += r.rfind(tag, 0) == 0 && isxdigit(r[tag.size()]) ? 1 : 0;
    const auto section = page.find("data-tag=\"" + tag + "\" data-pictures=\"" + std::to_string(count) +
                                   "\" data-refused=\"" + std::to_string(tag_refused) + "\"");
    ASSERT_NE(section, std::string::npos);
    EXPECT_GT(section, last_section);
    last_section = section;
    if (it == files.end()) continue;
    for (const std::string& name : it->second) {
      EXPECT_EQ(occurrences(page, "<img src=\"" + name + "\""), 1u) << name;
      EXPECT_GT(page.find("<img src=\"" + name + "\""), section) << name;
    }
    total += count;
  }
  EXPECT_EQ(occurrences(page, "<section class=\"archive\""), tags.size());
  for (const std::string& name : refused) {
    EXPECT_EQ(occurrences(page, "<li class=\"pic refused\" data-name=\"" + name + "\">"), 1u) << name;
  }
  EXPECT_EQ(occurrences(page, "<li class=\"pic\""), total);
  EXPECT_EQ(occurrences(page, "<li class=\"pic refused\""), refused.size());
}

class GalleryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("gallery_run_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    game_ = test::sample_set("a", dir_ / "game");
    ASSERT_FALSE(game_.empty());
  }
  fs::path dir_;
  fs::path game_;
};

// A whole game in BMP and in PNG over a chequerboard: the page shows every
// picture; the pictures and the console are those of a run without it, but
// for the closing line that names the page.
TEST_F(GalleryRun, WholeGameInBmpAndPng) {
  std::vector<std::vector<std::string>> formats = {{}};
  if (png_available()) formats.push_back({"--format", "png", "--transparent"});
  for (const auto& format : formats) {
    SCOPED_TRACE(format.empty() ? "bmp" : "png");
    std::vector<std::string> plain = format;
    plain.insert(plain.end(), {"-o", (dir_ / "plain").string(), game_.string()});
    std::vector<std::string> with = format;
    with.insert(with.end(), {"--gallery", "-o", (dir_ / "shown").string(), game_.string()});
    fs::remove_all(dir_ / "plain");
    fs::remove_all(dir_ / "shown");
    const auto a = run_program(plain, dir_);
    const auto b = run_program(with, dir_);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(std::regex_replace(b.err, std::regex("/shown/"), "/plain/"),
              a.err + "pak2bmp: gallery page written to " + (dir_ / "plain" / "index.html").string() + "\n");
    std::vector<std::string> pictures = names_in(dir_ / "shown");
    ASSERT_EQ(pictures.back(), "index.html");
    pictures.pop_back();
    EXPECT_EQ(pictures, names_in(dir_ / "plain"));
    for (const std::string& name : pictures) {
      EXPECT_EQ(test::read_file(dir_ / "shown" / name), test::read_file(dir_ / "plain" / name)) << name;
    }
    expect_page_shows(dir_ / "shown", b.err, {"ADV", "ETC", "OP"});
    const std::string page = page_of(dir_ / "shown");
    EXPECT_EQ(page.find("<body class=\"transparent\">") != std::string::npos, !format.empty());
    // What ADV entry 2 held (255 records) and its size, beside its thumbnail.
    EXPECT_NE(page.find("ADV.PAK entry 2 \xC2\xB7 composite, 255 rectangles \xC2\xB7 "), std::string::npos);
  }
}

// One archive with --only: only the chosen pictures. Two archives of one
// call: one page with both. A damaged game: the refused pictures are
// placeholders at their place in the numbering.
TEST_F(GalleryRun, OneArchiveWithOnlyTwoArchivesAndADamagedSet) {
  const fs::path adv = game_ / "ADV.PAK";
  const auto only = run_program({"-q", "--gallery", "--only", "ADV0[0-3]*", "-o", (dir_ / "only").string(),
                                 adv.string()},
                                dir_);
  EXPECT_EQ(only.status, 0);
  EXPECT_EQ(pictures_by_tag(dir_ / "only")["ADV"].size(), 64u);
  expect_page_shows(dir_ / "only", only.err, {"ADV"});

  const auto two = run_program({"-q", "--gallery", "-o", (dir_ / "two").string(), (game_ / "OP.PAK").string(),
                                (game_ / "ETC.PAK").string()},
                               dir_);
  EXPECT_EQ(two.status, 0);
  expect_page_shows(dir_ / "two", two.err, {"OP", "ETC"});

  fs::resize_file(adv, fs::file_size(adv) * 3 / 4);
  const auto damaged = run_program({"-q", "--gallery", "-o", (dir_ / "damaged").string(), game_.string()}, dir_);
  EXPECT_EQ(damaged.status, 2);
  const auto refused = refused_in(damaged.err);
  ASSERT_FALSE(refused.empty());
  expect_page_shows(dir_ / "damaged", damaged.err, {"ADV", "ETC", "OP"});
  // The first refusal comes right after the picture before it.
  const std::string page = page_of(dir_ / "damaged");
  const std::string first = refused.front();
  const int number = std::stoi(first.substr(3, 3), nullptr, 16);
  const std::string before = output_name("ADV", number - 1);
  const auto at_before = page.find("data-name=\"" + before + "\"");
  const auto at_first = page.find("data-name=\"" + first + "\"");
  ASSERT_NE(at_before, std::string::npos);
  EXPECT_LT(at_before, at_first);
  EXPECT_EQ(page.find("data-name=\"", at_before + 1), at_first);
}

// A game in a folder whose name is not UTF-8 (Latin-1): the page names it
// with the byte escaped and stays valid UTF-8, as the C library's converter
// finds it.
TEST_F(GalleryRun, AGameInAFolderWhoseNameIsNotUtf8) {
  const fs::path latin1 = dir_ / "caf\xE9";
  fs::rename(game_, latin1);
  const auto r = run_program({"-q", "--gallery", "-o", (dir_ / "out").string(), (latin1 / "OP.PAK").string()}, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string page = page_of(dir_ / "out");
  EXPECT_NE(page.find("caf\\xE9/OP.PAK"), std::string::npos);
  EXPECT_EQ(page.find("caf\xE9"), std::string::npos);
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::vector<char> wide(4 * page.size() + 4);
  char* in = page.data();
  char* out = wide.data();
  std::size_t in_left = page.size(), out_left = wide.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &out, &out_left), static_cast<std::size_t>(-1)) << "not UTF-8 at byte "
                                                                                      << page.size() - in_left;
  iconv_close(cd);
}

// The writer threads settle every outcome before the page is made: one
// writer or eight, intact or damaged, the page is the same, byte for byte.
TEST_F(GalleryRun, SamePageForAnyNumberOfWriters) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    if (damaged) fs::resize_file(game_ / "ETC.PAK", fs::file_size(game_ / "ETC.PAK") / 2);
    std::vector<std::uint8_t> first;
    for (const char* jobs : {"1", "8"}) {
      const fs::path out = dir_ / ("out" + std::string(jobs) + (damaged ? "d" : ""));
      const auto r = run_program({"-q", "--gallery", "-j", jobs, "-o", out.string(), game_.string()}, dir_);
      EXPECT_EQ(r.status, damaged ? 2 : 0);
      if (first.empty()) {
        first = test::read_file(out / "index.html");
        ASSERT_FALSE(first.empty());
      } else {
        EXPECT_EQ(test::read_file(out / "index.html"), first);
      }
    }
  }
}

// --gallery with --list is refused; with -n an existing page stays and
// that is said; --only that chooses nothing writes no page; a page that
// cannot be written is a picture's create error, status 1, nothing left.
TEST_F(GalleryRun, ListNoClobberNothingChosenAndAPageThatCannotBeWritten) {
  const std::string op = (game_ / "OP.PAK").string();
  const auto listed = run_program({"--gallery", "--list", op}, dir_);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "pak2bmp: --gallery shows the pictures written; --list writes none (see --help)\n");

  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  test::write_file(out / "index.html", {'o', 'l', 'd'});
  const auto kept = run_program({"-q", "-n", "--gallery", "-o", out.string(), op}, dir_);
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(page_of(out), "old");
  EXPECT_EQ(kept.err, "pak2bmp: " + out.string() + "/index.html: kept as it was (--no-clobber); the page of this "
                                                   "run was not written\n");
  // Without an old page, -n writes one, showing the pictures kept too.
  fs::remove(out / "index.html");
  const auto fresh = run_program({"-q", "-n", "--gallery", "-o", out.string(), op}, dir_);
  EXPECT_EQ(fresh.status, 0);
  expect_page_shows(out, fresh.err, {"OP"});
  EXPECT_EQ(occurrences(page_of(out), "kept: the file that was there"), pictures_by_tag(out)["OP"].size());

  const auto none = run_program({"-q", "--gallery", "--only", "NOTHING*", "-o", (dir_ / "none").string(), op}, dir_);
  EXPECT_EQ(none.status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "none" / "index.html"));

  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "index.html");
  const auto failed = run_program({"-q", "--gallery", "-o", blocked.string(), op}, dir_);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "file create errror.[" + blocked.string() + "/index.html]\n");
  EXPECT_NE(failed.err.find("pak2bmp: " + blocked.string() + "/index.html: "), std::string::npos);
  for (const std::string& name : names_in(blocked)) EXPECT_NE(name[0], '.') << "left: " << name;
  EXPECT_TRUE(fs::is_directory(blocked / "index.html"));
}

#endif  // MAKE_SAMPLES_BIN

}  // namespace
}  // namespace pak2bmp

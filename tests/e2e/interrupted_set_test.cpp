// End to end: a folder that a publication of a set of archives was killed
// in (a journal, some archives new and some old) is completed by the next
// conversion or listing of it before anything is read, which says so in one
// line and then sees the new set whole; one that cannot be completed is
// said and read as it stands. A set published over one in another case
// leaves the new set alone, which a listing by any case sees.

#include <gtest/gtest.h>

#include <regex>

#include "base/text.hpp"
#include "support/hostile.hpp"
#include "support/sample_sets.hpp"

#if defined(MAKE_SAMPLES_BIN) && defined(PUBLISH_PROBE_BIN)

namespace pak2bmp {
namespace {

using namespace hostile;

const char* const kArchives[] = {"ADV.PAK", "ETC.PAK", "INDEX.PAK", "OP.PAK"};

class InterruptedSet : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_dir(std::string("interrupted-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    a_ = test::sample_set("a", root_ / "a");
    b_ = test::sample_set("b", root_ / "b");
    ASSERT_FALSE(a_.empty());
    ASSERT_FALSE(b_.empty());
    out_ = root_ / "out";
  }
  void TearDown() override { fs::remove_all(root_); }

  // OUT holds set a's archives, named in upper or lower case.
  void reset(bool lower = false) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    for (const char* name : kArchives) fs::copy_file(a_ / name, out_ / (lower ? ascii_lower(name) : std::string(name)));
  }

  // Set b published into OUT, killed before step `stop_at` (-1: whole).
  Outcome publish_b(long stop_at = -1) {
    std::vector<std::string> args = {PUBLISH_PROBE_BIN, "publish"};
    if (stop_at >= 0) {
      args.push_back("--stop-at");
      args.push_back(std::to_string(stop_at));
    }
    args.push_back(out_.string());
    for (const char* name : kArchives) args.push_back((b_ / name).string());
    return run_program(args, root_ / "publish");
  }

  Outcome pak2bmp(std::vector<std::string> args) {
    args.insert(args.begin(), PAK2BMP_BIN);
    return run_program(args, root_ / "run");
  }

  // The four archives of OUT (upper-case names) are set b's.
  bool holds_b() const {
    for (const char* name : kArchives) {
      if (!fs::exists(out_ / name) || read_file(out_ / name) != read_file(b_ / name)) return false;
    }
    return true;
  }

  fs::path root_, a_, b_, out_;
};

// Stopped after its second switch (ADV.PAK and ETC.PAK new, INDEX.PAK and
// OP.PAK old): each way of reading the folder completes the set first.
TEST_F(InterruptedSet, ReadingTheFolderCompletesItFirst) {
  const std::string listing_b = pak2bmp({"--list", (b_ / "ADV.PAK").string()}).out;
  const std::string folder_listing_b = pak2bmp({"--list", b_.string()}).out;
  ASSERT_FALSE(listing_b.empty());
  const std::regex said("pak2bmp: " + out_.string() +
                        ": completed the interrupted writing of ADV\\.PAK, ETC\\.PAK, INDEX\\.PAK and OP\\.PAK by "
                        "process [0-9]+; the folder holds that set whole\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;  // what standard output must be (for the listings)
  };
  const Case cases[] = {
      {"--list OUT/ADV.PAK", {"--list", (out_ / "ADV.PAK").string()}, listing_b},
      {"--list OUT", {"--list", out_.string()}, folder_listing_b},
      {"--list out/adv.pak", {"--list", (out_ / "adv.pak").string()}, listing_b},
      {"a conversion of OUT/ETC.PAK", {"-q", "-o", (root_ / "pictures").string(), (out_ / "ETC.PAK").string()}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // Steps: four new files, the journal, a flush, the commit, a flush,
    // then the switches.
    const Outcome killed = publish_b(10);
    ASSERT_EQ(killed.signal, SIGKILL);
    ASSERT_EQ(read_file(out_ / "ETC.PAK"), read_file(b_ / "ETC.PAK"));
    ASSERT_EQ(read_file(out_ / "OP.PAK"), read_file(a_ / "OP.PAK"));
    const Outcome o = pak2bmp(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    const std::string first_line = o.err.substr(0, o.err.find('\n') + 1);
    EXPECT_TRUE(std::regex_match(first_line, said)) << o.err;
    if (!c.out.empty()) {
      EXPECT_EQ(o.out, c.out);
    }
    EXPECT_TRUE(holds_b());
    EXPECT_FALSE(fs::exists(out_ / ".pak2bmp-journal"));
  }
  // A set whose new file is gone cannot be completed: said, and the folder
  // read as it stands (a warning).
  reset();
  publish_b(8);
  for (const auto& e : fs::directory_iterator(out_)) {
    if (e.path().filename().string().rfind(".OP.PAK.", 0) == 0) fs::remove(e.path());
  }
  const Outcome o = pak2bmp({"--list", (out_ / "ADV.PAK").string()});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(std::regex_search(o.err, std::regex("^pak2bmp: " + out_.string() +
                                                  ": the interrupted writing of ADV\\.PAK, ETC\\.PAK, INDEX\\.PAK and "
                                                  "OP\\.PAK by process [0-9]+ cannot be completed: the new OP\\.PAK is "
                                                  "gone; the files are read as they stand\n")))
      << o.err;

  // A run that may not write into the folder cannot complete the set.
  if (geteuid() == 0) {
    reset();
    publish_b(10);
    ChildOptions as_nobody;
    as_nobody.as_user = 65534;
    const Outcome denied =
        run_program({PAK2BMP_BIN, "--list", (out_ / "ADV.PAK").string()}, root_ / "denied", as_nobody);
    EXPECT_EQ(denied.status, 2);
    EXPECT_TRUE(std::regex_search(denied.err, std::regex("^pak2bmp: " + out_.string() +
                                                         ": the interrupted writing of .* cannot be completed: "
                                                         "Permission denied; the files are read as they stand\n")))
        << denied.err;
    EXPECT_TRUE(fs::exists(out_ / ".pak2bmp-journal"));
  }
}

// Set b over set a in lower case: the new set alone, listed by any case;
// and the same when the publication was killed after its first switch.
TEST_F(InterruptedSet, AnotherCaseGivesWay) {
  const std::string listing_b = pak2bmp({"--list", (b_ / "ADV.PAK").string()}).out;
  for (const long stop_at : {-1L, 9L}) {
    SCOPED_TRACE("stopped before step " + std::to_string(stop_at));
    reset(true);
    publish_b(stop_at);
    const Outcome o = pak2bmp({"--list", (out_ / "ADV.PAK").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, listing_b);
    EXPECT_TRUE(holds_b());
    std::vector<std::string> visible;
    for (const auto& e : fs::directory_iterator(out_)) {
      if (e.path().filename().string()[0] != '.') visible.push_back(e.path().filename().string());
    }
    std::sort(visible.begin(), visible.end());
    EXPECT_EQ(visible, std::vector<std::string>(std::begin(kArchives), std::end(kArchives)));
  }
}

}  // namespace
}  // namespace pak2bmp

#endif

// The same run with one writer thread and with several (-j): the same files
// byte for byte, the same console (countdown, completion messages, refusal
// lines, summaries) and the same status, on the sample maker's sets, on a
// damaged copy whose refusals fall among the pictures, in BMP and in PNG
// (with and without --transparent), and with -n over an earlier run, whose
// summary counts the pictures kept.

#include <gtest/gtest.h>

#include "support/hostile.hpp"
#include "support/sample_sets.hpp"

namespace pak2bmp {
namespace {

using namespace hostile;
using test::sample_set;

struct Result {
  Outcome outcome;
  std::map<std::string, Buf> files;
};

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_dir(std::string("jobs-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(root_); }

  // One whole-game call into root_/out, which starts as a copy of `start`
  // (empty when none is given); the console and the files it leaves.
  Result convert(const fs::path& game, const std::vector<std::string>& options, const std::string& jobs,
                 const fs::path& start = {}) {
    const fs::path out = root_ / "out";
    fs::remove_all(out);
    if (start.empty()) {
      fs::create_directories(out);
    } else {
      fs::copy(start, out, fs::copy_options::recursive);
    }
    std::vector<std::string> args = {PAK2BMP_BIN, jobs, "-o", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(game.string());
    Result r{run_program(args, root_ / "run"), files_in(out)};
    return r;
  }

  // Every job count gives what -j1 gives.
  void expect_same_for_every_job_count(const fs::path& game, const std::vector<std::string>& options,
                                       const fs::path& start = {}, int status = -1) {
    const Result one = convert(game, options, "-j1", start);
    if (status >= 0) {
      EXPECT_EQ(one.outcome.status, status) << one.outcome.err;
    }
    ASSERT_FALSE(one.files.empty());
    for (const char* jobs : {"-j2", "-j8"}) {
      SCOPED_TRACE(jobs);
      const Result many = convert(game, options, jobs, start);
      EXPECT_EQ(many.outcome.status, one.outcome.status);
      EXPECT_EQ(many.outcome.out, one.outcome.out);
      EXPECT_EQ(many.outcome.err, one.outcome.err);
      ASSERT_EQ(many.files.size(), one.files.size());
      for (const auto& [name, bytes] : one.files) {
        ASSERT_TRUE(many.files.count(name)) << name << " missing";
        EXPECT_TRUE(many.files.at(name) == bytes) << name << " differs from -j1's";
      }
    }
  }

  fs::path root_;
};

TEST_F(JobsTest, SampleSetsGiveTheSameFilesAndConsole) {
  for (const char* set : {"a", "b", "sharing"}) {
    SCOPED_TRACE(set);
    const fs::path game = sample_set(set, root_ / (std::string("game-") + set));
    ASSERT_FALSE(game.empty());
    expect_same_for_every_job_count(game, {}, {}, 0);
#ifdef PAK2BMP_HAVE_PNG
    if (std::string(set) == "a") {
      expect_same_for_every_job_count(game, {"--format", "png"}, {}, 0);
      expect_same_for_every_job_count(game, {"--format", "png", "--transparent"}, {}, 0);
    }
#endif
  }
}

// Set a with entries that cannot be loaded in the middle of ADV and ETC and
// OP.PAK cut short: refusals and warnings among the pictures, status 2.
TEST_F(JobsTest, ADamagedSetGivesTheSameRefusalsInTheSameOrder) {
  const fs::path game = sample_set("a", root_ / "game");
  ASSERT_FALSE(game.empty());
  Buf index = read_file(game / "INDEX.PAK");
  for (const int value : {418 + 40, 418 + 41, 418 + 300, 1231 + 20}) put_le(index, 4 * static_cast<std::size_t>(value), 0x7FFFFFF0u, 4);
  write_file(game / "INDEX.PAK", index);
  Buf op = read_file(game / "OP.PAK");
  op.resize(op.size() / 2);
  write_file(game / "OP.PAK", op);
  expect_same_for_every_job_count(game, {}, {}, 2);
  const Result r = convert(game, {}, "-j8");
  EXPECT_NE(r.outcome.err.find("not written"), std::string::npos) << r.outcome.err;
#ifdef PAK2BMP_HAVE_PNG
  expect_same_for_every_job_count(game, {"--format", "png"}, {}, 2);
#endif
}

// -n over an earlier run of which one picture was changed and one removed:
// the changed one is kept as it is, the removed one written again, and the
// summaries (which count the kept ones) the same for every job count.
TEST_F(JobsTest, NoClobberKeepsTheSamePictures) {
  const fs::path game = sample_set("a", root_ / "game");
  ASSERT_FALSE(game.empty());
  const fs::path earlier = root_ / "earlier";
  ASSERT_EQ(convert(game, {}, "-j1").outcome.status, 0);
  fs::rename(root_ / "out", earlier);
  write_file(earlier / "ADV010.BMP", {'o', 'l', 'd'});
  fs::remove(earlier / "ETC003.BMP");
  expect_same_for_every_job_count(game, {"-n"}, earlier, 0);
  const Result r = convert(game, {"-n"}, "-j8", earlier);
  EXPECT_TRUE(r.files.at("ADV010.BMP") == (Buf{'o', 'l', 'd'}));
  EXPECT_TRUE(r.files.count("ETC003.BMP"));
  EXPECT_NE(r.outcome.err.find("kept"), std::string::npos) << r.outcome.err;
}

// A folder that fills up in the middle of a run with eight writers: which
// picture meets the full disk first depends on how many are in flight, but
// the run says one failure, of the first picture in output order that could
// not be written; the pictures before it are all there, whole, and nothing
// after it or beside it, not even a temporary; status 1. Under a file size
// limit, which fails the same pictures whatever the timing, the message is
// exactly -j1's.
TEST_F(JobsTest, AFullDiskUnderEightWritersGivesOneMessage) {
  const fs::path game = sample_set("a", root_ / "game");
  ASSERT_FALSE(game.empty());
  ChildOptions limited;
  limited.file_size_limit = 40000;
  const fs::path out = root_ / "out";
  std::string first;
  std::vector<std::string> first_names;
  for (const char* jobs : {"-j1", "-j8"}) {
    fs::remove_all(out);
    const Outcome o = run_program({PAK2BMP_BIN, jobs, "-o", out.string(), game.string()}, root_ / "run", limited);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.signal, 0);
    if (first.empty()) first = o.out;
    EXPECT_EQ(o.out, first) << jobs;
    EXPECT_NE(o.out.find("file write error.["), std::string::npos) << o.out;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files_in(out)) {
      EXPECT_TRUE(picture_name(name) && whole_bmp(bytes)) << name;
      names.push_back(name);
    }
    if (first_names.empty()) first_names = names;
    EXPECT_EQ(names, first_names) << jobs;
  }
}

}  // namespace
}  // namespace pak2bmp

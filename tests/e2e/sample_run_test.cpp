// End to end: the sample maker writes both archive sets, the built program
// converts them, and every file it writes is checked against the pictures the
// maker placed: header fields, palette (8 x each 5-bit component) and pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/console.hpp"
#include "support/bmp_reader.hpp"
#include "support/files.hpp"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#if defined(MAKE_SAMPLES_BIN)

namespace pak2bmp::test {
namespace {

namespace fs = std::filesystem;

// Makes a path one shell word. On POSIX, single quotes keep spaces, `$` and the like literal; a
// quote inside the path closes the string, adds an escaped quote and opens it again, so it's
// becomes 'it'\''s'. On Windows the path is only wrapped in double quotes.
std::string quoted(const fs::path& p) {
#if defined(_WIN32)
  return "\"" + p.string() + "\"";
#else
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
#endif
}

// Binary mode keeps every `\r` and `\n` as written, which the console comparisons and the raw
// pictures depend on. A file that cannot be opened gives an empty string, not an error, so callers
// must check for that where it matters.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Result {
  // On POSIX, -1 also stands for a command that did not exit normally, so it never equals an
  // expected exit status.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` with no input; standard output and error go to files in
// `logs` and are read back.
Result run(const std::string& command, const fs::path& logs) {
  // The shell opens the redirection targets itself and does not make folders, so this has to come
  // before the command.
  fs::create_directories(logs);
  const fs::path out = logs / "stdout.txt", err = logs / "stderr.txt";
#if defined(_WIN32)
  const std::string null_in = "NUL";
#else
  const std::string null_in = "/dev/null";
#endif
  // The redirections come last, so in a compound command such as `cd X && program` they belong to
  // the final program. They are then resolved after the `cd`, so `logs` must be an absolute path
  // for such commands.
  const std::string full = command + " <" + null_in + " >" + quoted(out) + " 2>" + quoted(err);
  Result r;
  const int raw = std::system(full.c_str());
#if defined(_WIN32)
  r.status = raw;
#else
  // On POSIX, std::system returns a wait status, not the exit code, so the code has to be
  // extracted before a test can compare it.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// A fresh folder for the running test, removed again when the test passed.
class Scratch {
 public:
  // Must be constructed inside a running test: current_test_info() is null anywhere else.
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      // Parameterised tests have slashes in their names.
      // BothSets/SampleRun.ConvertsEveryPictureExactly/a_OP becomes one folder name with
      // underscores in place of the slashes, not three nested folders.
      if (c == '/') c = '_';
    }
    dir_ = fs::path(PAK2BMP_TEST_TMP) / "e2e" / name;
    // A failed earlier run leaves its folder behind; old pictures in it would break the exact
    // comparison of file names.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() {
    if (!::testing::Test::HasFailure()) {
      std::error_code ec;
      // The error_code overload does not throw on a filesystem error, which would end the program
      // from inside a destructor.
      fs::remove_all(dir_, ec);
    }
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Set 'a', 'b', 's' (the sharing set) or 'n' (the noisy set: scene-sized
// pictures with grain).
fs::path make_samples(const fs::path& into, char set) {
  const std::string name = set == 's' ? "sharing" : set == 'n' ? "noisy" : std::string(1, set);
  // The logs go beside `into`, not inside it, so the samples folder receives nothing from this
  // helper.
  const Result r = run(quoted(MAKE_SAMPLES_BIN) + " --set " + name + " " + quoted(into),
                       into.parent_path() / ("make_samples_" + std::string(1, set)));
  // The ASSERT macros need a function returning void, so a failure here is recorded and the test
  // continues with whatever samples exist.
  EXPECT_EQ(r.status, 0) << r.err;
  return into;
}

struct ExpectedPicture {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> raw;  // 512 palette bytes, then the pixels
};

// Reads `expected/<tag>.txt`, which holds a name, width and height for each picture, and loads the
// matching `.raw` file. A missing listing gives an empty list; check_folder rejects that.
std::vector<ExpectedPicture> expected_pictures(const fs::path& samples, const std::string& tag) {
  std::vector<ExpectedPicture> list;
  std::istringstream lines(slurp(samples / "expected" / (tag + ".txt")));
  ExpectedPicture e;
  while (lines >> e.name >> e.width >> e.height) {
    const std::string raw = slurp(samples / "expected" / (e.name + ".raw"));
    e.raw.assign(raw.begin(), raw.end());
    list.push_back(e);
  }
  return list;
}

// Builds the console text of a whole run: each value from `from` down to 0, padded with spaces and
// ended by `\r`, then the closing lines. countdown(75, 2) gives 76 values of 3 bytes and 12
// closing bytes, 240 in all; the 9 appears as " 9\r".
std::string countdown(int from, int digits) {
  std::string s;
  char buf[8];
  for (int v = from; v >= 0; --v) {
    std::snprintf(buf, sizeof buf, digits == 2 ? "%2d\r" : "%3d\r", v);
    s += buf;
  }
  return s + "\ncompleted!\n";
}

std::string expected_stdout(const std::string& tag) {
  if (tag == "OP") return countdown(75, 2);
  if (tag == "ETC") return countdown(92, 2);
  return countdown(811, 3);
}

// One written file against its expected picture.
void check_picture(const fs::path& file, const ExpectedPicture& e) {
  SCOPED_TRACE(file.filename().string());
  const BmpFile b = read_bmp(file);
  ASSERT_EQ(b.error, "");
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives a stride of 8. The pixels
  // start after 14 + 40 header bytes and 256 palette entries of 4 bytes, at 1078, so a 5 x 3
  // picture takes 1078 + 24 = 1102 bytes.
  const std::size_t stride = (static_cast<std::size_t>(e.width) + 3) / 4 * 4;
  const std::size_t size = 1078 + stride * static_cast<std::size_t>(e.height);
  EXPECT_EQ(b.magic[0], 'B');
  EXPECT_EQ(b.magic[1], 'M');
  EXPECT_EQ(b.file_bytes, size);
  EXPECT_EQ(b.file_size, size);
  EXPECT_EQ(b.reserved, 0u);
  EXPECT_EQ(b.data_offset, 1078u);
  EXPECT_EQ(b.info_size, 40u);
  EXPECT_EQ(b.width, e.width);
  EXPECT_EQ(b.height, e.height);
  EXPECT_EQ(b.planes, 1);
  EXPECT_EQ(b.bits_per_pixel, 8);
  EXPECT_EQ(b.compression, 0u);
  EXPECT_EQ(b.image_size, 0u);
  EXPECT_EQ(b.x_resolution, 0u);
  EXPECT_EQ(b.y_resolution, 0u);
  EXPECT_EQ(b.colours_used, 256u);
  EXPECT_EQ(b.important_colours, 0u);
  EXPECT_TRUE(b.padding_zero);
  // Fatal, because the loops below index `raw` without further checks and would read past the end
  // of a short file.
  ASSERT_EQ(e.raw.size(), 512 + static_cast<std::size_t>(e.width) * static_cast<std::size_t>(e.height));

  // Mismatches are counted and the first is remembered, so a wrong palette gives one failure
  // message instead of up to 256.
  int bad_colours = 0, first_bad_colour = -1;
  for (int i = 0; i < 256; ++i) {
    // Each colour is a little-endian 16-bit word, low byte first. BMP stores blue, green, red and
    // a zero byte, so bits 10 to 14 are blue and bits 0 to 4 red. The bytes 1F 7C make 0x7C1F,
    // which must appear as 248, 0, 248, 0.
    const unsigned word = e.raw[2 * static_cast<std::size_t>(i)] | (e.raw[2 * static_cast<std::size_t>(i) + 1] << 8);
    const std::uint8_t want[4] = {static_cast<std::uint8_t>(((word >> 10) & 31) * 8),
                                  static_cast<std::uint8_t>(((word >> 5) & 31) * 8),
                                  static_cast<std::uint8_t>((word & 31) * 8), 0};
    for (int k = 0; k < 4; ++k) {
      if (b.palette[4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k)] != want[k]) {
        if (first_bad_colour < 0) first_bad_colour = i;
        ++bad_colours;
        // Counts an entry once, however many of its four bytes differ.
        break;
      }
    }
  }
  EXPECT_EQ(bad_colours, 0) << "first wrong palette entry: " << first_bad_colour;

  std::size_t bad_pixels = 0, first_bad = 0;
  const auto want_pixels = e.raw.begin() + 512;
  if (b.pixels.size() == e.raw.size() - 512 && !std::equal(b.pixels.begin(), b.pixels.end(), want_pixels)) {
    for (std::size_t i = 0; i < b.pixels.size(); ++i) {
      if (b.pixels[i] != want_pixels[static_cast<std::ptrdiff_t>(i)]) {
        if (bad_pixels == 0) first_bad = i;
        ++bad_pixels;
      }
    }
  }
  // Turns the index into a position, row by row in the order of the raw file: in a picture 320
  // wide, index 645 is x 5, y 2.
  EXPECT_EQ(bad_pixels, 0u) << "first wrong pixel at x " << first_bad % static_cast<std::size_t>(e.width) << ", y "
                            << first_bad / static_cast<std::size_t>(e.width);
}

// The folder holds exactly the expected pictures (plus `also`), each right.
void check_folder(const fs::path& dir, const fs::path& samples, const std::string& tag,
                  const std::set<std::string>& also = {}) {
  const std::vector<ExpectedPicture> want = expected_pictures(samples, tag);
  // Without this, a missing or empty listing would match an empty output folder and the check
  // would pass with nothing compared.
  ASSERT_FALSE(want.empty());
  std::set<std::string> want_names(also);
  for (const auto& e : want) want_names.insert(e.name);
  std::set<std::string> got_names;
  for (const auto& f : fs::directory_iterator(dir)) got_names.insert(f.path().filename().string());
  // Comparing whole sets reports both missing pictures and unexpected extra files.
  EXPECT_EQ(got_names, want_names);
  for (const auto& e : want) {
    // A missing picture has already failed the set comparison, so it is not opened and reported
    // again.
    if (got_names.count(e.name)) check_picture(dir / e.name, e);
  }
}

struct Case {
  char set;
  const char* tag;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// makes failures show the set and tag instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << "set " << c.set << ", " << c.tag; }

class SampleRun : public ::testing::TestWithParam<Case> {};

TEST_P(SampleRun, ConvertsEveryPictureExactly) {
  const Case c = GetParam();
  Scratch scratch;
  const fs::path samples = make_samples(scratch.dir() / "samples", c.set);
  const fs::path out = scratch.dir() / "out";
  fs::create_directories(out);
  const Result r = run(quoted(PAK2BMP_BIN) + " -o " + quoted(out) + " " + quoted(samples / (std::string(c.tag) + ".PAK")),
                       scratch.dir() / "logs");
  // This and the console checks are non-fatal, so the pictures are still compared when the status
  // or text is wrong.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_stdout(c.tag));
  EXPECT_EQ(r.err, summary((samples / (std::string(c.tag) + ".PAK")).string(),
                           int(expected_pictures(samples, c.tag).size()), out.string() + "/"));
  check_folder(out, samples, c.tag);
}

INSTANTIATE_TEST_SUITE_P(BothSets, SampleRun,
                         ::testing::Values(Case{'a', "OP"}, Case{'a', "ETC"}, Case{'a', "ADV"}, Case{'b', "OP"},
                                           Case{'b', "ETC"}, Case{'b', "ADV"}, Case{'s', "OP"}, Case{'s', "ETC"},
                                           Case{'s', "ADV"}, Case{'n', "OP"}, Case{'n', "ETC"}, Case{'n', "ADV"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Gives names such as a_OP. GoogleTest requires them to be unique and
                           // made of letters, digits and underscores.
                           return std::string(1, info.param.set) + "_" + info.param.tag;
                         });

// Without -o a POSIX program writes into the current folder, whatever path
// it was started by (its own folder, such as /usr/bin, is no place for
// pictures): here started by its full path from another folder, and through
// PATH.
TEST(SampleRunPlaces, WithoutOutputFolderWritesIntoTheCurrentFolder) {
  Scratch scratch;
  const fs::path samples = make_samples(scratch.dir() / "samples", 'a');
  const fs::path bin = scratch.dir() / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / fs::path(PAK2BMP_BIN).filename();
  // The program runs from a copy in a folder of its own, so anything it wrongly writes beside
  // itself shows up in the last check.
  fs::copy_file(PAK2BMP_BIN, program);
  const std::vector<std::pair<std::string, std::string>> starts = {
      {"full path", quoted(program)},
      {"through PATH", "PATH=" + quoted(bin) + ":\"$PATH\"; export PATH; " + program.filename().string()}};
  for (const auto& [how, command] : starts) {
    SCOPED_TRACE(how);
    // Each start gets its own empty folder; pictures from the first would otherwise hide a second
    // run that wrote none. The space in the name also exercises the quoting.
    const fs::path here = scratch.dir() / ("cwd " + how);
    fs::create_directories(here);
    const Result r = run("cd " + quoted(here) + " && " + command + " " + quoted(samples / "OP.PAK"), scratch.dir() / "logs");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_stdout("OP"));
    EXPECT_EQ(r.err, summary((samples / "OP.PAK").string(), int(expected_pictures(samples, "OP").size()),
                             "the current folder"));
    check_folder(here, samples, "OP");
  }
  // The program's folder holds only the program.
  EXPECT_EQ(names_in(bin), std::vector<std::string>{program.filename().string()});
}

#if !defined(_WIN32)
TEST(SampleRunPlaces, FindsLowerCaseFileNames) {
  Scratch scratch;
  const fs::path samples = make_samples(scratch.dir() / "samples", 'a');
  const fs::path lower = scratch.dir() / "lower";
  fs::create_directories(lower);
  // The index is renamed along with the archive, so both lookups have to cope with the other case.
  // The expected pictures still come from `samples`, since `lower` holds only these two files.
  fs::copy_file(samples / "INDEX.PAK", lower / "index.pak");
  fs::copy_file(samples / "OP.PAK", lower / "op.pak");
  const fs::path out = scratch.dir() / "out";
  fs::create_directories(out);
  const Result r = run(quoted(PAK2BMP_BIN) + " -o " + quoted(out) + " " + quoted(lower / "op.pak"), scratch.dir() / "logs");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_stdout("OP"));
  // The archive is named as the run built its path: the stem and ".PAK".
  EXPECT_EQ(r.err, summary((lower / "op.PAK").string(), int(expected_pictures(samples, "OP").size()),
                           out.string() + "/"));
  check_folder(out, samples, "OP");
}
#endif

}  // namespace
}  // namespace pak2bmp::test

#endif  // MAKE_SAMPLES_BIN

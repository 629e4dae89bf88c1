// The built program when the system fails it: FIFOs and other files that
// are not regular, rights that do not allow reading, paths longer than the
// system takes in one call, a standard output that cannot be written, and
// memory that runs out. Every case ends in its message, the reason on
// standard error and a status of 0, 1 or 2: never a hang, a signal or a
// silent success; pictures already written stay whole and no temporary is
// left. Every child runs under a time limit.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/hostile.hpp"

namespace pak2bmp {
namespace {

using namespace hostile;
using namespace std::chrono_literals;

// The unprivileged user of Debian ("nobody").
constexpr uid_t kNobody = 65534;

// "op.PAK" names the file "op.pak" in place of "OP.PAK": the one found in
// other case. Other names stay.
std::string ascii_lower_if(const char* name) {
  std::string s = name;
  if (s == "op.PAK") {
    for (char& ch : s) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  }
  return s;
}

class SystemFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_dir(std::string("system-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::permissions(root_, fs::perms::all);  // for the unprivileged user
    in_ = root_ / "in";
    fs::create_directories(in_);
    write_op_set(in_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::all, ec);
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator(); ++it) {
      fs::permissions(it->path(), fs::perms::owner_all, ec);
    }
    fs::remove_all(root_, ec);
  }

  Outcome run(const std::vector<std::string>& args, const ChildOptions& opts = {}) {
    std::vector<std::string> full = {PAK2BMP_BIN};
    full.insert(full.end(), args.begin(), args.end());
    return run_program(full, root_ / "run", opts);
  }

  // Only whole pictures under picture names, and no temporary.
  static void expect_whole_pictures_only(const std::string& dir, std::size_t at_least = 0) {
    std::size_t n = 0;
    for (const auto& name : names_in_long(dir)) {
      ASSERT_TRUE(picture_name(name)) << "left in " << dir.substr(0, 60) << "...: " << name;
      EXPECT_TRUE(whole_bmp(read_long(dir, name))) << name;
      ++n;
    }
    EXPECT_GE(n, at_least);
  }

  fs::path root_, in_;
};

// A FIFO, a socket or a device where the index or an archive should be, found
// as written, in other case or in a game folder: the open message and the
// reason, status 1, at once (a regression would wait for a FIFO's writer for
// ever; the time limit turns that into a failure).
TEST_F(SystemFailureTest, FilesThatAreNotRegularAreNeverWaitedFor) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> make;
    std::string arg;  // relative to the case's folder ("" for the folder)
    std::string out;  // with DIR for the case's folder
    std::string err_tail;
  };
  auto fifo = [](const char* name) {
    return [name](const fs::path& d) {
      fs::remove(d / (std::string(name) == "op.PAK" ? "OP.PAK" : name));
      mkfifo((d / ascii_lower_if(name)).c_str(), 0644);
    };
  };
  const Case cases[] = {
      {"FIFO archive", fifo("OP.PAK"), "OP.PAK", "file open error![DIR/OP.PAK]\n",
       "pak2bmp: DIR/OP.PAK: Not a regular file (a FIFO)\n"},
      {"FIFO index", fifo("INDEX.PAK"), "OP.PAK", "file open error.[DIR/INDEX.PAK]\n",
       "pak2bmp: DIR/INDEX.PAK: Not a regular file (a FIFO)\n"},
      {"FIFO found in other case", fifo("op.PAK"), "OP.PAK", "file open error![DIR/OP.PAK]\n",
       "pak2bmp: DIR/OP.PAK: Not a regular file (a FIFO)\n"},
      {"FIFO archive of a game folder", fifo("OP.PAK"), "", "file open error![DIR/OP.PAK]\n",
       "pak2bmp: DIR/OP.PAK: Not a regular file (a FIFO)\n"},
      {"FIFO index of a game folder", fifo("INDEX.PAK"), "", "file open error.[DIR/INDEX.PAK]\n",
       "pak2bmp: DIR/INDEX.PAK: Not a regular file (a FIFO)\n"},
      {"device archive",
       [](const fs::path& d) {
         fs::remove(d / "OP.PAK");
         fs::create_symlink("/dev/zero", d / "OP.PAK");
       },
       "OP.PAK", "file open error![DIR/OP.PAK]\n", "pak2bmp: DIR/OP.PAK: Not a regular file (a device)\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = root_ / ("case" + std::to_string(n++));
    fs::create_directories(d);
    write_op_set(d);
    c.make(d);
    auto with_dir = [&](std::string s) {
      for (std::size_t p; (p = s.find("DIR")) != std::string::npos;) s.replace(p, 3, d.string());
      return s;
    };
    ChildOptions opts;
    opts.time_limit = 20s;
    const Outcome o = run({"-o", (root_ / "out").string(), c.arg.empty() ? d.string() : (d / c.arg).string()}, opts);
    EXPECT_FALSE(o.timed_out) << "the program waited";
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, with_dir(c.out));
    const std::string tail = with_dir(c.err_tail);
    ASSERT_GE(o.err.size(), tail.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail);
  }
}

// Rights that do not allow reading. As root every file can be read, so a
// game folder shows "exists but cannot be opened" with a folder where its
// ADV.PAK should be; with an unprivileged user (the test's own, or nobody
// when the test runs as root) an archive or index without read rights, alone
// or in a game folder: its open message, "Permission denied", status 1;
// never "not found; skipped".
TEST_F(SystemFailureTest, RightsThatDoNotAllowReading) {
  {
    SCOPED_TRACE("a folder as ADV.PAK of a game folder");
    fs::create_directories(in_ / "ADV.PAK");
    const Outcome o = run({"-o", (root_ / "out").string(), in_.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "file open error![" + (in_ / "ADV.PAK").string() + "]\n");
    EXPECT_EQ(o.err, "pak2bmp: " + (in_ / "ADV.PAK").string() + ": Is a directory\n");
    fs::remove(in_ / "ADV.PAK");
  }
  ChildOptions as_user;
  if (geteuid() == 0) as_user.as_user = kNobody;
  // The program must be reachable for that user.
  fs::create_directories(root_ / "out");
  fs::permissions(root_ / "out", fs::perms::all);
  fs::permissions(in_, fs::perms::all);
  if (run({"--version"}, as_user).status != 0) GTEST_SKIP() << "the unprivileged user cannot run the built program here";
  struct Case {
    const char* file;
    bool game_folder;
    std::string out;
  };
  const Case cases[] = {
      {"OP.PAK", false, "file open error![" + (in_ / "OP.PAK").string() + "]\n"},
      {"INDEX.PAK", false, "file open error.[" + (in_ / "INDEX.PAK").string() + "]\n"},
      {"OP.PAK", true, "file open error![" + (in_ / "OP.PAK").string() + "]\n"},
      {"INDEX.PAK", true, "file open error.[" + (in_ / "INDEX.PAK").string() + "]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.game_folder ? " in a game folder" : ""));
    fs::permissions(in_ / "OP.PAK", fs::perms::all);
    fs::permissions(in_ / "INDEX.PAK", fs::perms::all);
    fs::permissions(in_ / c.file, fs::perms::none);
    const Outcome o =
        run({"-o", (root_ / "out").string(), c.game_folder ? in_.string() : (in_ / "OP.PAK").string()}, as_user);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.out);
    const std::string tail = "pak2bmp: " + (in_ / c.file).string() + ": Permission denied\n";
    ASSERT_GE(o.err.size(), tail.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - tail.size()), tail);
    EXPECT_EQ(o.err.find("OP.PAK: not found"), std::string::npos) << o.err;
  }
  // An output folder that the user cannot write to: the create message and
  // the reason.
  fs::permissions(in_ / "OP.PAK", fs::perms::all);
  fs::permissions(in_ / "INDEX.PAK", fs::perms::all);
  fs::permissions(root_ / "out", fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write));
  const Outcome o = run({"-o", (root_ / "out").string(), (in_ / "OP.PAK").string()}, as_user);
  EXPECT_EQ(o.status, 1);
  const std::string picture = (root_ / "out" / "OP000.BMP").string();
  EXPECT_EQ(o.out.substr(o.out.rfind('\r') + 1), "file create errror.[" + picture + "]\n");
  EXPECT_EQ(o.err, "pak2bmp: " + picture + ": Permission denied\n");
}

// Paths longer than the system takes in one call: an output folder and a
// game folder of over 4,500 bytes work (the pictures are those of a short
// path); a name longer than any the system takes says the limit.
TEST_F(SystemFailureTest, LongPaths) {
  fs::create_directories(root_ / "ref");
  ASSERT_EQ(run({"-o", (root_ / "ref").string(), (in_ / "OP.PAK").string()}).status, 0);
  const std::string out = make_long_folder(root_ / "long-out", 4519);
  const std::string game = make_long_folder(root_ / "long-in", 4600);
  ASSERT_GE(out.size(), 4519u);
  for (const char* f : {"INDEX.PAK", "OP.PAK"}) ASSERT_TRUE(write_long(game, f, read_file(in_ / f)));
  for (const std::string& arg : {game + "/OP.PAK", game}) {
    SCOPED_TRACE(arg.size());
    const Outcome o = run({"-o", out, arg});
    EXPECT_EQ(o.status, arg == game ? 2 : 0) << o.err.substr(0, 300);  // a game folder lacks ADV and ETC
    EXPECT_EQ(o.out.substr(o.out.size() - 12), "\ncompleted!\n");
    const auto names = names_in_long(out);
    EXPECT_EQ(names.size(), 37u);
    for (const auto& name : names) EXPECT_TRUE(read_long(out, name) == read_file(root_ / "ref" / name)) << name;
  }
  const std::string too_long = (root_ / std::string(300, 'n')).string();
  const Outcome o = run({"-o", too_long, (in_ / "OP.PAK").string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.substr(o.out.rfind('\r') + 1), "file create errror.[" + too_long + "/OP000.BMP]\n");
  // -o makes its folder first: the folder is what cannot be made.
  EXPECT_EQ(o.err, "pak2bmp: cannot make the folder " + too_long +
                       ": File name too long (this system takes at most 255 bytes in one name)\n");
}

// Standard output that cannot be written (/dev/full, closed, a pipe whose
// reader is gone with SIGPIPE ignored): one line on standard error with the
// system's reason, status 1, for a conversion, a listing, --help and
// --version alike. A conversion stops at the first failure; the pictures
// written before it stay whole.
TEST_F(SystemFailureTest, StandardOutputThatCannotBeWritten) {
  struct Way {
    Stdout to;
    const char* reason;
  };
  const Way ways[] = {{Stdout::dev_full, "No space left on device"},
                      {Stdout::closed, "Bad file descriptor"},
                      {Stdout::broken_pipe, "Broken pipe"}};
  const fs::path out = root_ / "out";
  const std::vector<std::vector<std::string>> runs = {
      {"-o", out.string(), (in_ / "OP.PAK").string()},
      {"-o", out.string(), in_.string()},
      {"--list", (in_ / "OP.PAK").string()},
      {"--help"},
      {"--version"},
  };
  for (const Way& way : ways) {
    for (const auto& args : runs) {
      SCOPED_TRACE(std::string(way.reason) + ": " + ::testing::PrintToString(args));
      fs::remove_all(out);
      fs::create_directories(out);
      ChildOptions opts;
      opts.stdout_to = way.to;
      const Outcome o = run(args, opts);
      EXPECT_EQ(o.signal, 0);
      EXPECT_EQ(o.status, 1);
      const std::string line = std::string("pak2bmp: standard output: ") + way.reason + "\n";
      EXPECT_EQ(o.err.find(line), o.err.size() - line.size()) << o.err;  // once, and last
      // The first countdown value already fails: nothing is converted.
      EXPECT_TRUE(test::names_in(out).empty());
    }
  }
}

// Address space limited at many points, from the least the program needs to
// start (and a little more, which the longer command line takes) to what a
// whole run needs and beyond (in a child, under RLIMIT_AS): every run ends
// with status 0, 1 or 2, never a signal; when it ends with 1 it is the memory
// message (never a false write error); the pictures written stay whole; no
// temporary is left. BMP and PNG (libpng and zlib allocate too). So with one
// writer, the default number and 32: the writers' stacks, the allocator's
// arenas and the pictures they hold never cost a run, so every limit under
// which one writer completes the run sees the same files, console and status
// with any number of writers.
TEST_F(SystemFailureTest, MemoryThatRunsOutAnywhere) {
  if (kAddressSanitizer || kThreadSanitizer) GTEST_SKIP() << "the sanitizer reserves more address space than any limit here";
  const fs::path out = root_ / "out";
  write_op_set(in_, 4);  // 80 more pictures of 256 x 240
  auto run_limited = [&](rlim_t limit, const std::vector<std::string>& format, const char* jobs = "-j1") {
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = format;
    if (*jobs != '\0') args.push_back(jobs);
    args.insert(args.end(), {"-o", out.string(), (in_ / "OP.PAK").string()});
    ChildOptions opts;
    opts.address_space_limit = limit;
    return run(args, opts);
  };
  // The least limit at which the program starts at all (below it the loader
  // fails, before the program runs), and the least at which a run with one
  // writer is whole: found by halving, then the span between swept in 40
  // steps, and 8 steps beyond, up to 24 MiB more (where 32 writers once
  // needed far more than one).
  auto least = [&](const std::function<bool(rlim_t)>& ok) {
    rlim_t lo = 1 << 20, hi = rlim_t{1} << 31;
    while (hi - lo > 16 * 1024) {
      const rlim_t mid = lo + (hi - lo) / 2;
      (ok(mid) ? hi : lo) = mid;
    }
    return hi;
  };
  const std::string memory = "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA";  // the memory message begins so
  std::vector<std::vector<std::string>> formats = {{}};
#ifdef PAK2BMP_HAVE_PNG
  formats.push_back({"--format", "png"});
#endif
  // One writer, the default, 32.
  const char* const jobs[] = {"-j1", "", "-j32"};
  for (const auto& format : formats) {
    SCOPED_TRACE(format.empty() ? "BMP" : "PNG");
    const rlim_t start = least([&](rlim_t l) {
      ChildOptions opts;
      opts.address_space_limit = l;
      return run({"--version"}, opts).status == 0;
    });
    const rlim_t whole = least([&](rlim_t l) { return run_limited(l, format).status == 0; });
    ASSERT_GT(whole, start);
    int memory_ends = 0, whole_runs = 0;
    for (int step = 0; step <= 48; ++step) {
      const rlim_t limit = step <= 40 ? start + 64 * 1024 + (whole - start) * static_cast<rlim_t>(step) / 40
                                      : whole + 64 * 1024 + (rlim_t{24} << 20) * static_cast<rlim_t>(step - 40) / 8;
      SCOPED_TRACE(limit);
      Outcome one;
      std::map<std::string, Buf> one_files;
      for (const char* j : jobs) {
        SCOPED_TRACE(*j == '\0' ? "the default writers" : j);
        const Outcome o = run_limited(limit, format, j);
        EXPECT_EQ(o.signal, 0);
        EXPECT_FALSE(o.timed_out);
        EXPECT_TRUE(o.status == 0 || o.status == 1 || o.status == 2) << o.status << " " << o.err;
        if (o.status == 1) {
          EXPECT_NE(o.out.find(memory), std::string::npos) << o.out.substr(o.out.size() > 80 ? o.out.size() - 80 : 0);
          EXPECT_EQ(o.err, "pak2bmp: Cannot allocate memory\n");
          ++memory_ends;
        }
        const auto files = files_in(out);
        for (const auto& [name, bytes] : files) {
          EXPECT_TRUE(picture_name(name) || name.find(".PNG") != std::string::npos) << "left: " << name;
          EXPECT_FALSE(name[0] == '.') << "temporary left: " << name;
          if (format.empty()) {
            EXPECT_TRUE(whole_bmp(bytes)) << name;
          }
        }
        if (j == jobs[0]) {
          one = o;
          one_files = files;
          if (o.status == 0) ++whole_runs;
        } else if (one.status == 0) {
          // What one writer completes, any number completes, alike.
          EXPECT_EQ(o.status, 0) << o.err;
          EXPECT_EQ(o.out, one.out);
          EXPECT_EQ(o.err, one.err);
          EXPECT_TRUE(files == one_files) << files.size() << " files, with one writer " << one_files.size();
        }
      }
    }
    EXPECT_GT(memory_ends, 0) << "no limit made the run run out of memory";
    EXPECT_GE(whole_runs, 9) << "one writer did not complete the run at the limits above the least";
  }
}

}  // namespace
}  // namespace pak2bmp

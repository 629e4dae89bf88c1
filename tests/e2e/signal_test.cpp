// The built program stopped by a signal: SIGINT, SIGTERM and SIGHUP remove
// the named temporary in flight and end the run with status 128 + the
// signal after one line on standard error; every picture under its name is
// whole. What SIGKILL leaves (a hidden temporary) is removed by the next run
// that writes into the folder, and nothing else is.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/hostile.hpp"

namespace pak2bmp {
namespace {

using namespace hostile;

constexpr const char* kStrace = "/usr/bin/strace";

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_dir(std::string("signal-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    in_ = root_ / "in";
    out_ = root_ / "out";
    fs::create_directories(in_);
    fs::create_directories(out_);
    write_op_set(in_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> convert_args() const { return {PAK2BMP_BIN, "-o", out_.string(), (in_ / "OP.PAK").string()}; }

  // The pictures of a whole run are in the folder: every later picture
  // replaces one, through a named temporary.
  void fill_output() {
    const Outcome o = run_program(convert_args(), root_ / "fill");
    ASSERT_EQ(o.status, 0) << o.err;
    reference_ = files_in(out_);
  }

  // Nothing but whole pictures, each the one of an undisturbed run where
  // there is one.
  void expect_whole_pictures_only() {
    for (const auto& [name, bytes] : files_in(out_)) {
      ASSERT_TRUE(picture_name(name)) << "left: " << name;
      EXPECT_TRUE(whole_bmp(bytes)) << name;
      if (reference_.count(name)) {
        EXPECT_TRUE(reference_.at(name) == bytes) << name;
      }
    }
  }

  static bool have_strace() { return access(kStrace, X_OK) == 0; }

  fs::path root_, in_, out_;
  std::map<std::string, Buf> reference_;
};

struct Stop {
  int sig;
  const char* name;
  const char* line;
};
constexpr Stop kStops[] = {
    {SIGTERM, "TERM", "pak2bmp: terminated (SIGTERM)\n"},
    {SIGINT, "INT", "pak2bmp: interrupted (SIGINT)\n"},
    {SIGHUP, "HUP", "pak2bmp: hung up (SIGHUP)\n"},
};

// The signal arrives exactly while the third picture's named temporary
// exists, at the rename that would put it in place (strace delivers it
// there): the handler removes it. With -j1, so that the renames are the
// main thread's, the one strace follows here.
TEST_F(SignalTest, SignalWhileANamedTemporaryExistsRemovesIt) {
  if (!have_strace()) GTEST_SKIP() << "needs " << kStrace;
  fill_output();
  for (const Stop& stop : kStops) {
    SCOPED_TRACE(stop.name);
    std::vector<std::string> args = {kStrace, "-o", "/dev/null", "-e",
                                     std::string("inject=renameat:error=EINTR:signal=") + stop.name + ":when=3"};
    const auto program = convert_args();
    args.insert(args.end(), program.begin(), program.end());
    args.push_back("-j1");
    const Outcome o = run_program(args, root_ / "strace");
    EXPECT_EQ(o.status, 128 + stop.sig);
    EXPECT_EQ(o.err, stop.line);
    expect_whole_pictures_only();
    EXPECT_EQ(files_in(out_).size(), reference_.size());
  }
}

// A run of 400 pictures over the pictures of an earlier one, stopped half
// way by SIGTERM or SIGINT as a user would stop it.
TEST_F(SignalTest, StoppedHalfWayOverExistingPictures) {
  write_op_set(in_, 20);
  fill_output();
  ASSERT_EQ(reference_.size(), 37u + 400u);
  for (const Stop& stop : {kStops[0], kStops[1]}) {
    SCOPED_TRACE(stop.name);
    const fs::path out_file = root_ / (std::string(stop.name) + ".out"), err_file = root_ / (std::string(stop.name) + ".err");
    const pid_t pid = start_child(convert_args(), out_file, err_file);
    // Until the countdown has reached entry 52, which gives 20 pictures.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_text(out_file).find("23\r") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, stop.sig);
    const Outcome o = wait_child(pid, out_file, err_file);
    if (o.status == 0) GTEST_SKIP() << "the run ended before the signal";
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 128 + stop.sig);
    EXPECT_EQ(o.err, stop.line);
    expect_whole_pictures_only();
    EXPECT_EQ(files_in(out_).size(), reference_.size());
  }
}

// Signals that arrive together, each on another thread of a run with
// writers (as a terminal's SIGINT and a session's SIGTERM, or one process
// group signal, may): one line on standard error, for the signal whose
// handler came first, with its status; every picture is whole. Several
// runs, for the handlers to meet.
TEST_F(SignalTest, SignalsThatArriveTogetherSayOneLine) {
  write_op_set(in_, 20);
  for (int round = 0; round < 12; ++round) {
    const bool mixed = round % 2 == 1;
    SCOPED_TRACE(std::to_string(round) + (mixed ? ": SIGTERM and SIGINT" : ": SIGTERM"));
    fs::remove_all(out_);
    fs::create_directories(out_);
    const fs::path out_file = root_ / "together.out", err_file = root_ / "together.err";
    std::vector<std::string> args = convert_args();
    args.push_back("-j4");
    const pid_t pid = start_child(args, out_file, err_file);
    // Until the writers are at work (the main thread and four more, and a
    // few countdown values published through them).
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<pid_t> threads;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      threads.clear();
      std::error_code ec;
      for (const auto& t : fs::directory_iterator(tasks, ec)) threads.push_back(std::stoi(t.path().filename().string()));
      const std::string out = read_text(out_file);
      if (ec || (threads.size() >= 5 && std::count(out.begin(), out.end(), '\r') >= 3)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (std::size_t i = 0; i < threads.size(); ++i) {
      syscall(SYS_tgkill, pid, threads[i], mixed && i % 2 == 1 ? SIGINT : SIGTERM);
    }
    const Outcome o = wait_child(pid, out_file, err_file);
    if (o.status == 0) continue;  // it ended before the signals
    EXPECT_EQ(o.signal, 0);
    if (o.status == 128 + SIGINT) {
      EXPECT_TRUE(mixed);
      EXPECT_EQ(o.err, kStops[1].line);
    } else {
      EXPECT_EQ(o.status, 128 + SIGTERM);
      EXPECT_EQ(o.err, kStops[0].line);
    }
    for (const auto& [name, bytes] : files_in(out_)) {
      ASSERT_TRUE(picture_name(name)) << "left: " << name;
      EXPECT_TRUE(whole_bmp(bytes)) << name;
    }
  }
}

// SIGKILL cannot be caught: killed at the rename, the run leaves its
// complete hidden temporary. The next run that writes into the folder
// removes it, and leaves the temporaries of running processes, the files of
// other names and the folders alone; a listing, which writes nothing, does
// not sweep.
TEST_F(SignalTest, TemporariesOfKilledRunsAreSweptByTheNextRun) {
  fill_output();
  std::vector<std::string> kept = {".OP003.BMP.1-0.tmp", ".notes.txt.ffffff-0.tmp", "notes.txt"};
  // A running process of our own: its temporaries are its own business.
  const pid_t sleeper = fork();
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  char own[64];
  std::snprintf(own, sizeof own, ".OP004.BMP.%lx-0.tmp", static_cast<unsigned long>(sleeper));
  kept.push_back(own);
  for (const auto& name : kept) write_file(out_ / name, {1});
  // pid 1 runs; a name of the shape, of a process that is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  char stale[64];
  std::snprintf(stale, sizeof stale, ".OP005.BMP.%lx-3.tmp", static_cast<unsigned long>(gone));
  write_file(out_ / stale, {2});
  // The gallery page's temporary is one of a run's too.
  char stale_page[64];
  std::snprintf(stale_page, sizeof stale_page, ".index.html.%lx-4.tmp", static_cast<unsigned long>(gone));
  write_file(out_ / stale_page, {3});
  // A listing writes nothing and sweeps nothing.
  EXPECT_EQ(run_program({PAK2BMP_BIN, "--list", "-o", out_.string(), (in_ / "OP.PAK").string()}, root_ / "list").status, 0);
  EXPECT_TRUE(fs::exists(out_ / stale));

  std::vector<std::string> left_by_kill;
  if (have_strace()) {
    std::vector<std::string> args = {kStrace, "-o", "/dev/null", "-e", "inject=renameat:signal=KILL:when=3"};
    const auto program = convert_args();
    args.insert(args.end(), program.begin(), program.end());
    args.push_back("-j1");  // the renames in the main thread, which strace follows
    const Outcome o = run_program(args, root_ / "kill");
    EXPECT_NE(o.status, 0);
    for (const auto& [name, bytes] : files_in(out_)) {
      if (temporary_name(name) && name != own && name != stale && name != kept[0]) left_by_kill.push_back(name);
    }
    EXPECT_EQ(left_by_kill.size(), 1u) << "SIGKILL at the rename leaves the picture's temporary";
    EXPECT_FALSE(fs::exists(out_ / stale)) << "the killed run swept before its first picture";
    write_file(out_ / stale, {2});
  }

  const Outcome o = run_program(convert_args(), root_ / "again");
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(fs::exists(out_ / stale));
  EXPECT_FALSE(fs::exists(out_ / stale_page));
  for (const auto& name : left_by_kill) EXPECT_FALSE(fs::exists(out_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(out_ / name)) << name;
  EXPECT_EQ(files_in(out_).size(), reference_.size() + kept.size());
}

}  // namespace
}  // namespace pak2bmp

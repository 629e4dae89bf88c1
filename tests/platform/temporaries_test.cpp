// Named temporaries beyond one picture's life: the list the signal handler
// removes them from, and the sweep of those that killed runs left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/platform.hpp"
#include "platform/temp_registry.hpp"
#include "support/files.hpp"

namespace pak2bmp::platform {
namespace {

namespace fs = std::filesystem;
using test::fresh_dir;
using test::names_in;
using test::write_file;

std::vector<std::string> removed;
void record_removal(int folder, const char* name) { removed.push_back(std::to_string(folder) + ":" + name); }

// Run in a child process: the list is the process's own, and the handler's
// removal closes it for good.
TEST(TempRegistry, EnlistedUntilStruckAndRemovedOnceEach) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto check = [](bool ok, int code) {
      if (!ok) _exit(code);
    };
    const int a = enlist_temporary(3, ".A.BMP.1-0.tmp");
    const int b = enlist_temporary(-1, ".B.BMP.1-1.tmp");
    check(a >= 0 && b >= 0 && a != b, 1);
    temporary_made(a);
    temporary_made(b);
    check(live_temporaries() == 2, 2);
    strike_temporary(a);
    strike_temporary(kNoTempSlot);  // nothing
    check(live_temporaries() == 1, 3);
    check(enlist_temporary(3, std::string(kTempNameBytes, 'x')) == kNoTempSlot, 4);  // does not fit
    check(enlist_temporary(3, "") == kNoTempSlot, 5);
    // Every slot can be used; the one past them is refused.
    std::vector<int> more;
    for (std::size_t i = 1; i < kTempSlots; ++i) more.push_back(enlist_temporary(3, "t"));
    for (const int slot : more) check(slot >= 0, 6);
    check(enlist_temporary(3, "t") == kNoTempSlot, 7);
    for (const int slot : more) strike_temporary(slot);
    remove_live_temporaries(record_removal);
    check(removed == std::vector<std::string>{"-1:.B.BMP.1-1.tmp"}, 8);
    remove_live_temporaries(record_removal);
    check(removed.size() == 1, 9);  // each once
    strike_temporary(b);            // taken by the handler: stays so
    check(live_temporaries() == 0, 10);
    check(enlist_temporary(3, "late") == kTempsClosed, 11);  // the process is ending
    _exit(0);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0) << "check " << WEXITSTATUS(ws) << " failed";
}

// A name another thread is making when the handler runs is removed once it
// is made, not before (it would be made after the handler passed it); one
// the handler's own thread was making is removed without waiting.
std::atomic<bool> go_on{false};
void let_the_maker_go_on() {
  go_on.store(true);
  std::this_thread::sleep_for(std::chrono::microseconds(100));
}

TEST(TempRegistry, TheHandlerWaitsForANameBeingMade) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto check = [](bool ok, int code) {
      if (!ok) _exit(code);
    };
    const int own = enlist_temporary(-1, ".OWN.BMP.1-0.tmp");
    std::atomic<bool> enlisted{false};
    bool made_before_removal = false;
    std::thread maker([&] {
      const int slot = enlist_temporary(-1, ".C.BMP.1-2.tmp");
      enlisted.store(true);
      while (!go_on.load()) std::this_thread::yield();
      made_before_removal = std::find(removed.begin(), removed.end(), "-1:.C.BMP.1-2.tmp") == removed.end();
      temporary_made(slot);
    });
    while (!enlisted.load()) std::this_thread::yield();
    remove_live_temporaries(record_removal, let_the_maker_go_on, 100'000);
    maker.join();
    check(own >= 0, 1);
    check(made_before_removal, 2);
    std::sort(removed.begin(), removed.end());
    check(removed == std::vector<std::string>{"-1:.C.BMP.1-2.tmp", "-1:.OWN.BMP.1-0.tmp"}, 3);
    _exit(0);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0) << "check " << WEXITSTATUS(ws) << " failed";
}

// A named temporary is on the list while it exists, and off it once it is
// published or dropped.
TEST(TempRegistry, AtomicFileEnlistsItsNamedTemporary) {
  const auto dir = fresh_dir("temp-registry-atomic");
  const Folder folder = Folder::open(dir.string() + "/");
  const platform::TempFileMaker named = [](const Folder& f, const std::string& final_name, std::string& temp_name) {
    temp_name = "." + final_name + ".test.tmp";
    return platform::File(std::fopen((f.path() + temp_name).c_str(), "wbx"));
  };
  const std::size_t before = live_temporaries();
  {
    platform::AtomicFile f(folder, "P.BMP", named);
    ASSERT_TRUE(f.is_open());
    EXPECT_EQ(live_temporaries(), before + 1);
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(live_temporaries(), before);
  }
  {
    platform::AtomicFile f(folder, "Q.BMP", named);
    EXPECT_EQ(live_temporaries(), before + 1);
  }
  EXPECT_EQ(live_temporaries(), before);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"P.BMP"});
}

// A process that has ended, for a process id that no longer exists.
unsigned long dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return static_cast<unsigned long>(pid);
}

std::string temp_of(const std::string& final_name, unsigned long pid) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%lx-%x.tmp", pid, 7u);
  return "." + final_name + suffix;
}

bool picture_names(std::string_view name) { return name.size() == 9 && name.substr(0, 2) == "OP"; }

TEST(Sweep, RemovesOnlyTemporariesOfProcessesThatAreGone) {
  const auto dir = fresh_dir("sweep");
  const unsigned long gone = dead_pid();
  const std::string stale = temp_of("OP003.BMP", gone);
  write_file(dir / stale, {1});
  const std::set<std::string> kept = {
      temp_of("OP004.BMP", static_cast<unsigned long>(getppid())),  // a running process
      temp_of("OP005.BMP", static_cast<unsigned long>(getpid())),   // this one
      temp_of("notes.txt", gone),                                   // not a picture's
      temp_of("OP006.BMP", 0),                                      // no process has id 0
      ".OP007.BMP.tmp",                                             // not the shape
      "OP003.BMP",                                                  // a picture
  };
  for (const auto& name : kept) write_file(dir / name, {2});
  fs::create_directories(dir / temp_of("OP008.BMP", gone));             // a folder
  fs::create_symlink(dir / "OP003.BMP", dir / temp_of("OP009.BMP", gone));  // a link

  const Folder folder = Folder::open(dir.string());
  sweep_stale_temporaries(folder, picture_names);
  std::set<std::string> left;
  for (const auto& n : names_in(dir)) left.insert(n);
  EXPECT_FALSE(left.count(stale));
  for (const auto& name : kept) EXPECT_TRUE(left.count(name)) << name;
  EXPECT_TRUE(left.count(temp_of("OP008.BMP", gone)));
  EXPECT_TRUE(left.count(temp_of("OP009.BMP", gone)));
  EXPECT_EQ(left.size(), kept.size() + 2);

  // Once per folder: a stale temporary that appears later stays until the
  // next process.
  write_file(dir / stale, {1});
  sweep_stale_temporaries(Folder::open(dir.string() + "/."), picture_names);
  EXPECT_TRUE(fs::exists(dir / stale));
  // A folder that is not open is not swept (and nothing breaks).
  sweep_stale_temporaries(Folder::open((dir / "missing").string()), picture_names);
}

}  // namespace
}  // namespace pak2bmp::platform

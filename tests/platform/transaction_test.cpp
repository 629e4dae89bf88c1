// A set of files put into a folder as one transaction: whatever stops it
// (a kill at any step or at any system call, a signal, a full disk, a name
// in the way), the folder holds the whole earlier set or the whole new one
// once the next run has looked at it, byte for byte. One publisher at a
// time; files of the same names in another case give way to the new set;
// temporaries of killed publications are swept.

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "platform/folder_ops.hpp"
#include "platform/platform.hpp"
#include "platform/transaction.hpp"
#include "support/hostile.hpp"
#include "support/stopping_ops.hpp"

namespace pak2bmp::platform {
namespace {

namespace fs = std::filesystem;
using hostile::Buf;
using hostile::Outcome;
using hostile::read_text;
using hostile::run_program;
using test::fresh_dir;
using test::read_file;
using test::write_file;
using Set = std::map<std::string, Buf>;

constexpr const char* kStrace = "/usr/bin/strace";

// Four files as a repack writes them, their bytes and sizes set by `seed`
// (no two seeds give one file the same bytes), in upper or lower case;
// `scale` makes every file that many times larger.
Set make_set(int seed, bool lower = false, std::size_t scale = 1) {
  const char* names[] = {"INDEX.PAK", "ADV.PAK", "ETC.PAK", "OP.PAK"};
  const std::size_t sizes[] = {3000, 20000, 9000, 15000};
  Set set;
  for (int i = 0; i < 4; ++i) {
    Buf b(sizes[i] * scale + static_cast<std::size_t>(seed) * 7);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 31 + seed * 101 + i * 17 + k / 251);
    set[lower ? ascii_lower(names[i]) : names[i]] = std::move(b);
  }
  return set;
}

void put_set(const fs::path& dir, const Set& set) {
  for (const auto& [name, bytes] : set) write_file(dir / name, bytes);
}

std::vector<SetFile> files_of(const Set& set) {
  std::vector<SetFile> files;
  for (const auto& [name, bytes] : set) files.push_back({name, bytes});
  return files;
}

// The folder's files that are not hidden, by name; and the hidden names.
// (The lock file is never opened here: closing it would let go of a lock
// this process holds on it.)
Set visible(const fs::path& dir) {
  Set set;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n[0] != '.' && !e.is_directory()) set[n] = e.is_regular_file() ? read_file(e.path()) : Buf();
  }
  return set;
}
std::set<std::string> hidden(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n[0] == '.') names.insert(n);
  }
  return names;
}
const std::set<std::string> kOnlyTheLock = {std::string(kLockName)};

// What stands in a folder: every name, with a file's bytes or the kind of
// anything else.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n == kLockName) continue;
    const auto st = fs::symlink_status(e.path()).type();
    if (st == fs::file_type::regular) {
      const Buf b = read_file(e.path());
      all[n] = std::string(b.begin(), b.end());
    } else {
      all[n] = "<kind " + std::to_string(static_cast<int>(st)) + ">";
    }
  }
  return all;
}

// (Public: the cases of a table arrange the folder through it.)
class PublishTest : public ::testing::Test {
 public:
  void SetUp() override {
    const std::string name = std::string("publish-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (const char* sub : {"out", "out/ADV.PAK"}) umount2((fs::path(PAK2BMP_TEST_TMP) / name / sub).c_str(), MNT_DETACH);
    root_ = fresh_dir(name);
    out_ = root_ / "out";
    fs::create_directories(out_);
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    fs::remove_all(root_);
  }

  // The folder holds `old` as it was before, then nothing else at all.
  void reset(const Set& old) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    put_set(out_, old);
  }

  // Publishes `next` into out_ in a child process that SIGKILL stops
  // before step `stop_at` (-1: never). Returns the child's wait status.
  int publish_in_child(const Set& next, long stop_at) {
    const pid_t pid = fork();
    if (pid == 0) {
      test::StoppingOps ops(open_folder_ops(out_.string()), stop_at, [] { raise(SIGKILL); });
      const auto files = files_of(next);
      _exit(publish_set_with(ops, files, {}).ok() ? 0 : 1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return ws;
  }

  bool mount_here(const char* source, const fs::path& target, const char* type, unsigned long flags,
                  const char* options) {
    if (geteuid() != 0 || mount(source, target.c_str(), type, flags, options) != 0) return false;
    mounted_.push_back(target.string());
    return true;
  }

  fs::path root_, out_;
  std::vector<std::string> mounted_;
};

// A whole publication over each kind of folder it meets: the new set alone
// stands there afterwards, and nothing is left but the lock.
TEST_F(PublishTest, LeavesTheNewSetAlone) {
  const Set next = make_set(2);
  struct Case {
    const char* what;
    Set before;
  };
  Set both = make_set(1);
  for (auto& [name, bytes] : make_set(3, true)) both[name] = bytes;
  both["Adv.Pak"] = Buf(5, 1);
  const Case cases[] = {
      {"an empty folder", {}},
      {"the earlier set", make_set(1)},
      {"the earlier set in lower case", make_set(1, true)},
      {"both cases, and a third", both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.before);
    const auto files = files_of(next);
    const PublishResult r = publish_set(out_.string(), files);
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.fault) << " " << r.name;
    EXPECT_EQ(r.replaced.size(), 4u);
    EXPECT_EQ(r.earlier.outcome, Recovery::Outcome::none);
    EXPECT_TRUE(visible(out_) == next);
    EXPECT_EQ(hidden(out_), kOnlyTheLock);
    // The reader's case-blind lookup finds the new set under any case.
    const File f = open_for_reading((out_ / "adv.pak").string());
    ASSERT_TRUE(f);
    EXPECT_EQ(read_file(out_ / "ADV.PAK"), next.at("ADV.PAK"));
  }
}

// Killed (SIGKILL) before each step in turn: once the next run has looked
// at the folder, it holds the whole earlier set up to some step and the
// whole new set from there on; the run after that leaves no temporary.
TEST_F(PublishTest, KilledAtEveryStep) {
  const Set next = make_set(2);
  struct Case {
    const char* what;
    Set before;
  };
  const Case cases[] = {{"same case", make_set(1)}, {"the earlier set in lower case", make_set(1, true)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.before);
    long steps = 0;
    {
      test::StoppingOps ops(open_folder_ops(out_.string()), -1, nullptr);
      const auto files = files_of(next);
      ASSERT_TRUE(publish_set_with(ops, files, {}).ok());
      steps = ops.steps();
    }
    bool switched = false, kept = false;
    int completions = 0;
    for (long n = 0; n <= steps; ++n) {
      SCOPED_TRACE("stopped before step " + std::to_string(n));
      reset(c.before);
      const int ws = publish_in_child(next, n);
      EXPECT_EQ(n < steps, WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL);
      const Recovery rec = finish_publication(out_.string());
      ASSERT_NE(rec.outcome, Recovery::Outcome::not_completed) << rec.name << " " << rec.error;
      completions += rec.outcome == Recovery::Outcome::completed;
      const Set now = visible(out_);
      if (now == next) {
        switched = true;
      } else {
        ASSERT_FALSE(switched) << "the earlier set came back";
        ASSERT_TRUE(now == c.before) << "a mixed set";
        kept = true;
      }
      EXPECT_EQ(hidden(out_).count(std::string(kJournalName)), 0u);
      const auto files = files_of(next);
      ASSERT_TRUE(publish_set(out_.string(), files).ok());
      EXPECT_EQ(hidden(out_), kOnlyTheLock);
    }
    EXPECT_TRUE(kept && switched);
    EXPECT_GT(completions, 3);  // every step from the commit to the journal's removal
  }
}

// Through the run's maker of temporaries (PublishOptions::make_temp): its
// unnamed temporaries are given names for the journal; a stream that fails,
// a temporary that cannot be made, and memory that runs out at the third
// file leave the folder as it was, and no temporary behind.
TEST_F(PublishTest, ThroughTheRunsMakerOfTemporaries) {
  const Set before = make_set(1), next = make_set(2);
  const auto files = files_of(next);
  reset(before);
  PublishOptions options;
  options.make_temp = [](const Folder& folder, const std::string& name, std::string& temp) {
    return create_temp_beside(folder, name, temp);
  };
  ASSERT_TRUE(publish_set(out_.string(), files, options).ok());
  EXPECT_TRUE(visible(out_) == next);
  EXPECT_EQ(hidden(out_), kOnlyTheLock);
  for (const int how : {ENOSPC, EACCES, ENOMEM}) {
    SCOPED_TRACE(how);
    reset(before);
    options.make_temp = [how](const Folder& folder, const std::string& name, std::string& temp) {
      if (name != "INDEX.PAK") return create_temp_beside(folder, name, temp);
      if (how == ENOMEM) throw std::bad_alloc();
      if (how == ENOSPC) {
        cookie_io_functions_t full{};
        full.write = [](void*, const char*, std::size_t) -> ssize_t {
          errno = ENOSPC;
          return 0;  // a cookie's failure: nothing written (never a negative count)
        };
        return File(fopencookie(nullptr, "w", full));
      }
      errno = how;
      return File();
    };
    if (how == ENOMEM) {
      EXPECT_THROW(publish_set(out_.string(), files, options), std::bad_alloc);
    } else {
      const PublishResult r = publish_set(out_.string(), files, options);
      EXPECT_EQ(r.fault, PublishFault::write);
      EXPECT_EQ(r.name, "INDEX.PAK");
      EXPECT_EQ(r.error, how);
    }
    EXPECT_TRUE(visible(out_) == before);
    EXPECT_EQ(hidden(out_), kOnlyTheLock);
  }
}

// Each step failing in turn, as on a failing disk: before the commit the
// folder stays exactly as it was, and the failure says that nothing was
// replaced; a switch that fails after it names the files already replaced
// and leaves the journal, which the next run completes; a flush or a removal
// that fails after it keeps the journal, and the set is whole.
TEST_F(PublishTest, FailsAtEveryStep) {
  const Set before = make_set(1), next = make_set(2);
  const auto files = files_of(next);
  long steps = 0;
  for (long n = 0; n == 0 || n < steps; ++n) {
    SCOPED_TRACE("step " + std::to_string(n) + " fails");
    reset(before);
    test::StoppingOps ops(open_folder_ops(out_.string()), -1, nullptr, n);
    const PublishResult r = publish_set_with(ops, files, {});
    if (n == 0) {
      test::StoppingOps whole(open_folder_ops(root_.string()), -1, nullptr);
      ASSERT_TRUE(publish_set_with(whole, files, {}).ok());
      steps = whole.steps();
    }
    if (r.fault == PublishFault::switch_stopped) {
      EXPECT_EQ(r.error, EIO);
      EXPECT_EQ(r.name, files[r.replaced.size()].name);
      ASSERT_LT(r.replaced.size(), files.size());
      for (std::size_t i = 0; i < r.replaced.size(); ++i) EXPECT_EQ(r.replaced[i], files[i].name);
      EXPECT_EQ(hidden(out_).count(std::string(kJournalName)), 1u);
      EXPECT_EQ(finish_publication(out_.string()).outcome, Recovery::Outcome::completed);
      EXPECT_TRUE(visible(out_) == next);
    } else if (!r.ok()) {
      EXPECT_TRUE(r.fault == PublishFault::write || r.fault == PublishFault::commit) << static_cast<int>(r.fault);
      EXPECT_EQ(r.error, EIO);
      EXPECT_TRUE(r.replaced.empty());
      EXPECT_TRUE(visible(out_) == before);
      EXPECT_EQ(hidden(out_), kOnlyTheLock);
    } else {
      EXPECT_TRUE(visible(out_) == next);
      finish_publication(out_.string());
      EXPECT_TRUE(visible(out_) == next);
    }
  }
  EXPECT_GT(steps, 12);
}

// The same stops at every system call of the publication, made from outside
// by strace in a program of its own.
TEST_F(PublishTest, KilledAtEverySystemCall) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs " << kStrace;
  const Set before = make_set(1), next = make_set(2);
  const fs::path in = root_ / "in";
  fs::create_directories(in);
  put_set(in, next);
  std::vector<std::string> publish = {PUBLISH_PROBE_BIN, "publish", out_.string()};
  for (const auto& [name, bytes] : next) publish.push_back((in / name).string());

  // The system calls of a whole publication, in order, from the first one
  // that names the folder.
  reset(before);
  // (LeakSanitizer cannot work under strace: a build with it checks no leaks there.)
  std::vector<std::string> traced = {kStrace, "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", (root_ / "trace").string()};
  traced.insert(traced.end(), publish.begin(), publish.end());
  ASSERT_EQ(run_program(traced, root_ / "traced").status, 0);
  struct Call {
    std::string name;
    int occurrence;  // strace counts each system call on its own
    bool publishing;
  };
  std::vector<Call> calls;
  {
    std::istringstream lines(read_text(root_ / "trace"));
    std::string line;
    std::map<std::string, int> seen;
    bool started = false;
    while (std::getline(lines, line)) {
      const std::size_t paren = line.find('(');
      if (paren == std::string::npos || line.compare(0, 3, "---") == 0 || line.compare(0, 3, "+++") == 0) continue;
      started = started || (line.compare(0, 6, "execve") != 0 && line.find(out_.string()) != std::string::npos);
      const std::string name = line.substr(0, paren);
      // The allocator's calls (and a sanitizer's) come as it pleases, their
      // number from one run to the next not the same: a stop at the n-th of
      // them is no fixed step of the publication, so they are not stops.
      const bool memory = name == "mmap" || name == "munmap" || name == "mprotect" || name == "madvise" ||
                          name == "brk" || name == "mremap";
      calls.push_back({name, ++seen[name], started && !memory && name != "exit_group"});
    }
  }
  bool switched = false, kept = false;
  int points = 0;
  for (const auto& [call, occurrence, publishing] : calls) {
    if (!publishing) continue;
    SCOPED_TRACE(call + " #" + std::to_string(occurrence));
    ++points;
    reset(before);
    std::vector<std::string> killed = {kStrace, "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-e",
                                       "inject=" + call + ":signal=KILL:when=" + std::to_string(occurrence)};
    killed.insert(killed.end(), publish.begin(), publish.end());
    run_program(killed, root_ / "killed");
    const Outcome finish = run_program({PUBLISH_PROBE_BIN, "finish", out_.string()}, root_ / "finish");
    ASSERT_EQ(finish.status, 0) << finish.out;
    const Set now = visible(out_);
    if (now == next) {
      switched = true;
    } else {
      ASSERT_FALSE(switched) << "the earlier set came back";
      ASSERT_TRUE(now == before) << "a mixed set";
      kept = true;
    }
    const Outcome again = run_program(publish, root_ / "again");
    ASSERT_EQ(again.out, "published\n");
    EXPECT_EQ(hidden(out_), kOnlyTheLock);
  }
  EXPECT_TRUE(kept && switched);
  EXPECT_GT(points, 40);
}

// Whatever cannot be done is found out before the first replacement: the
// folder is then exactly as it was, and nothing is left behind.
TEST_F(PublishTest, NothingReplacedWhen) {
  const Set before = make_set(1);
  struct Case {
    const char* what;
    std::function<bool(PublishTest&, std::vector<SetFile>&)> arrange;  // false: cannot be arranged here
    PublishFault fault;
    std::string name;
    int error;
    std::string_view kind;
  };
  static Buf extra(10, 7);
  const Case cases[] = {
      {"a folder at INDEX.PAK",
       [](PublishTest& t, std::vector<SetFile>&) {
         fs::remove(t.out_ / "INDEX.PAK");
         fs::create_directory(t.out_ / "INDEX.PAK");
         return true;
       },
       PublishFault::not_regular, "INDEX.PAK", 0, "a folder"},
      {"a FIFO at OP.PAK",
       [](PublishTest& t, std::vector<SetFile>&) {
         fs::remove(t.out_ / "OP.PAK");
         return mkfifo((t.out_ / "OP.PAK").c_str(), 0644) == 0;
       },
       PublishFault::not_regular, "OP.PAK", 0, "a FIFO"},
      {"an immutable ETC.PAK",
       [](PublishTest& t, std::vector<SetFile>&) {
         const int fd = open((t.out_ / "ETC.PAK").c_str(), O_RDONLY);
         int flags = 0;
         const bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
         if (fd >= 0) close(fd);
         return set;
       },
       PublishFault::not_replaceable, "ETC.PAK", EPERM, ""},
      {"a file mounted at ADV.PAK",
       [](PublishTest& t, std::vector<SetFile>&) {
         write_file(t.root_ / "mounted", Buf(3, 3));
         return t.mount_here((t.root_ / "mounted").c_str(), t.out_ / "ADV.PAK", nullptr, MS_BIND, nullptr);
       },
       PublishFault::not_replaceable, "ADV.PAK", EBUSY, ""},
      {"a full disk",
       [](PublishTest& t, std::vector<SetFile>&) {
         // The earlier set fits; the new one, four times larger, does not.
         if (!t.mount_here("tmpfs", t.out_, "tmpfs", 0, "size=160k")) return false;
         put_set(t.out_, make_set(1));
         return true;
       },
       PublishFault::write, "", ENOSPC, ""},
      {"two names that differ only in case",
       [](PublishTest&, std::vector<SetFile>& files) {
         files.push_back({"adv.pak", extra});
         return true;
       },
       PublishFault::bad_name, "adv.pak", 0, ""},
      {"a name with a folder in it",
       [](PublishTest&, std::vector<SetFile>& files) {
         files.push_back({"sub/ADV.PAK", extra});
         return true;
       },
       PublishFault::bad_name, "sub/ADV.PAK", 0, ""},
      {"the journal's name",
       [](PublishTest&, std::vector<SetFile>& files) {
         files.push_back({std::string(kJournalName), extra});
         return true;
       },
       PublishFault::bad_name, std::string(kJournalName), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    mounted_.clear();
    reset(before);
    const bool full_disk = c.fault == PublishFault::write;
    const Set next = make_set(2, false, full_disk ? 4 : 1);
    auto files = files_of(next);
    if (!c.arrange(*this, files)) {
      std::cout << "[ SKIPPED  ] " << c.what << ": cannot be arranged here (needs root)\n";
      continue;
    }
    const auto was = snapshot(out_);
    const PublishResult r = publish_set(out_.string(), files);
    EXPECT_EQ(r.fault, c.fault);
    if (!c.name.empty()) {
      EXPECT_EQ(r.name, c.name);
    }
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_TRUE(r.replaced.empty());
    EXPECT_EQ(snapshot(out_), was);
    const auto left = hidden(out_);
    EXPECT_TRUE(left.empty() || left == kOnlyTheLock);
    if (c.fault == PublishFault::not_replaceable && c.error == EPERM) {
      const int fd = open((out_ / "ETC.PAK").c_str(), O_RDONLY);
      int flags = 0;
      ioctl(fd, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
      close(fd);
    }
  }
  // A folder that is not there.
  const auto files = files_of(make_set(2));
  const PublishResult r = publish_set((out_ / "missing").string(), files);
  EXPECT_EQ(r.fault, PublishFault::folder);
  EXPECT_EQ(r.error, ENOENT);
}

// One publisher at a time: a second one waits for the first, says for whom,
// and gives up after its wait naming it; the lock of a killed process is
// free at once; two publishing at once leave one whole set or the other.
TEST_F(PublishTest, OnePublisherAtATime) {
  const Set a = make_set(1), b = make_set(2);
  reset(a);
  const fs::path in = root_ / "in";
  fs::create_directories(in);
  put_set(in, b);
  std::vector<std::string> publish_b = {PUBLISH_PROBE_BIN, "publish", "--wait", "300", out_.string()};
  for (const auto& [name, bytes] : b) publish_b.push_back((in / name).string());

  {
    // This process holds the folder.
    const auto holder = open_folder_ops(out_.string());
    ASSERT_TRUE(holder->try_lock().locked);
    const Outcome o = run_program(publish_b, root_ / "busy");
    const std::string me = std::to_string(getpid());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "fault busy  0 " + me + "\n");
    EXPECT_EQ(o.err, "publish_probe: waiting for process " + me + "\n");
    EXPECT_TRUE(visible(out_) == a);
  }
  {
    // A holder killed while it held the folder.
    const pid_t pid = fork();
    if (pid == 0) {
      const auto holder = open_folder_ops(out_.string());
      if (holder->try_lock().locked) raise(SIGKILL);
      _exit(1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFSIGNALED(ws));
    publish_b[3] = "0";  // no wait at all
    const Outcome o = run_program(publish_b, root_ / "stale");
    EXPECT_EQ(o.out, "published\n");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(visible(out_) == b);
  }

  // Two processes publishing 20 times each, while this one looks at the
  // folder between their publications.
  std::vector<pid_t> children;
  for (const Set* set : {&a, &b}) {
    const pid_t pid = fork();
    if (pid == 0) {
      const auto files = files_of(*set);
      for (int i = 0; i < 20; ++i) {
        if (!publish_set(out_.string(), files).ok()) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  int looks = 0, running = 2;
  while (running > 0) {
    {
      const auto ops = open_folder_ops(out_.string());
      while (!ops->try_lock().locked) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const Set now = visible(out_);
      ASSERT_TRUE(now == a || now == b) << "a mixed set";
      EXPECT_EQ(hidden(out_).count(std::string(kJournalName)), 0u);
      ++looks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (const pid_t pid : children) {
      int ws = 0;
      if (pid > 0 && waitpid(pid, &ws, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
        --running;
      }
    }
  }
  EXPECT_GT(looks, 0);
  const Set last = visible(out_);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(hidden(out_), kOnlyTheLock);
}

// The temporaries that killed publications of these names left are removed
// by the next one; those of running processes and of other names stay.
TEST_F(PublishTest, SweepsTemporariesOfKilledPublications) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const auto temp = [](const std::string& final_name, unsigned long pid) {
    char tail[40];
    std::snprintf(tail, sizeof tail, ".%lx-0.tmp", pid);
    return "." + final_name + tail;
  };
  const unsigned long dead = static_cast<unsigned long>(gone), live = 1;
  reset(make_set(1));
  const std::vector<std::string> swept = {temp("ADV.PAK", dead), temp("index.pak", dead),
                                          temp(std::string(kJournalName), dead)};
  const std::vector<std::string> kept = {temp("ADV.PAK", live), temp("OTHER.BIN", dead), temp("OP000.BMP", dead)};
  for (const auto& n : swept) write_file(out_ / n, Buf(4, 4));
  for (const auto& n : kept) write_file(out_ / n, Buf(4, 4));
  const Set next = make_set(2);
  const auto files = files_of(next);
  ASSERT_TRUE(publish_set(out_.string(), files).ok());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(std::string(kLockName));
  EXPECT_EQ(hidden(out_), expected);
}

// Signals that end the run (SIGTERM here) while the new files are written
// remove them and leave the earlier set; one that comes during the switch
// waits for its end, and the new set stands whole, without a journal.
TEST_F(PublishTest, SignalsWaitForTheSwitch) {
  const Set before = make_set(1), next = make_set(2);
  struct Case {
    long step;  // before which SIGTERM comes
    bool switched;
  };
  // Steps: the four files (0-3), the journal (4), a flush (5), the commit
  // (6), a flush (7), the four switches (8-11).
  for (const Case c : {Case{2, false}, Case{4, false}, Case{9, true}}) {
    SCOPED_TRACE("SIGTERM before step " + std::to_string(c.step));
    reset(before);
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open("/dev/null", O_WRONLY);
      dup2(err, 2);  // the handler's line
      prepare_process();
      test::StoppingOps ops(open_folder_ops(out_.string()), c.step, [] { raise(SIGTERM); });
      const auto files = files_of(next);
      publish_set_with(ops, files, {});
      _exit(0);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 128 + SIGTERM);
    EXPECT_TRUE(visible(out_) == (c.switched ? next : before));
    EXPECT_EQ(hidden(out_), kOnlyTheLock);
  }
}

// What the next run does with a journal it finds: completes it; says that
// it cannot when a new file is gone or the journal is damaged, touching
// nothing; a set that covers every name of such a journal replaces it whole,
// and one that does not stops (any set replaces a damaged journal, which
// names none). A run that only looks leaves no lock file.
TEST_F(PublishTest, UnfinishedPublications) {
  const Set before = make_set(1), next = make_set(2), newer = make_set(3);
  // Names with a space and a line end travel through the journal whole.
  Set odd;
  odd["odd name\n.PAK"] = Buf(100, 9);
  odd["ADV.PAK"] = Buf(50, 8);
  struct Case {
    const char* what;
    Set set;
    std::function<void(const fs::path&)> spoil;
    Recovery::Outcome outcome;
    std::string name;
    int error;
  };
  const auto nothing = [](const fs::path&) {};
  const auto remove_new_adv = [](const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind(".ADV.PAK.", 0) == 0) fs::remove(e.path());
    }
  };
  const auto damage_journal = [](const fs::path& dir) { write_file(dir / kJournalName, Buf{'p', 'a', 'k'}); };
  const Case cases[] = {
      {"stopped after the commit", next, nothing, Recovery::Outcome::completed, "", 0},
      {"odd names", odd, nothing, Recovery::Outcome::completed, "", 0},
      {"a new file gone", next, remove_new_adv, Recovery::Outcome::not_completed, "ADV.PAK", ENOENT},
      {"a damaged journal", next, damage_journal, Recovery::Outcome::not_completed, std::string(kJournalName), EILSEQ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(before);
    // Stopped before its first switch: the journal is committed.
    publish_in_child(c.set, static_cast<long>(c.set.size()) + 4);
    ASSERT_EQ(hidden(out_).count(std::string(kJournalName)), 1u);
    c.spoil(out_);
    const auto was = snapshot(out_);
    const Recovery r = finish_publication(out_.string());
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.error, c.error);
    if (c.outcome == Recovery::Outcome::completed) {
      EXPECT_EQ(r.files.size(), c.set.size());
      Set expected = before;
      for (const auto& [name, bytes] : c.set) expected[name] = bytes;
      EXPECT_TRUE(visible(out_) == expected);
      continue;
    }
    EXPECT_EQ(snapshot(out_), was);
    // A set of fewer names cannot stand in for it (unless the journal names
    // no set at all); the whole set can.
    const bool damaged = c.error == EILSEQ;
    const Set index_only = {{"INDEX.PAK", newer.at("INDEX.PAK")}};
    const auto few = files_of(index_only);
    PublishResult p = publish_set(out_.string(), few);
    EXPECT_EQ(p.fault, damaged ? PublishFault::none : PublishFault::unfinished);
    EXPECT_EQ(p.earlier.outcome, Recovery::Outcome::not_completed);
    if (!damaged) {
      EXPECT_EQ(snapshot(out_), was);
    }
    const auto all = files_of(newer);
    p = publish_set(out_.string(), all);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.earlier.outcome, damaged ? Recovery::Outcome::none : Recovery::Outcome::not_completed);
    EXPECT_TRUE(visible(out_) == newer);
    EXPECT_EQ(hidden(out_), kOnlyTheLock);
  }

  // Nothing to do: nothing is made in the folder, not even the lock.
  reset(before);
  EXPECT_EQ(finish_publication(out_.string()).outcome, Recovery::Outcome::none);
  EXPECT_TRUE(hidden(out_).empty());
  // A journal while another process holds the folder.
  publish_in_child(next, 8);
  const auto holder = open_folder_ops(out_.string());
  ASSERT_TRUE(holder->try_lock().locked);
  const Outcome o = run_program({PUBLISH_PROBE_BIN, "finish", "--wait", "100", out_.string()}, root_ / "busy");
  EXPECT_EQ(o.out, "busy " + std::to_string(getpid()) + "\n");
}

}  // namespace
}  // namespace pak2bmp::platform

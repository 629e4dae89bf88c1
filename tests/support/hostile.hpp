#pragma once
// Support for the end-to-end tests of damaged input and failing output:
// running the built program as a child process (with a file size limit, an
// address-space limit, a standard output that fails, as another user, or in
// the background to be killed), always under a time limit so that a hang is
// a failure; reading back what it wrote, checking that a BMP file is whole,
// and a small OP set built here by hand.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace pak2bmp::hostile {

namespace fs = std::filesystem;
using Buf = std::vector<std::uint8_t>;
using test::fresh_dir;
using test::read_file;
using test::write_file;

inline std::string read_text(const fs::path& p) {
  const Buf b = read_file(p);
  return std::string(b.begin(), b.end());
}

// Where the child's standard output goes.
enum class Stdout {
  file,         // the file given (the default)
  dev_full,     // /dev/full: every write fails with ENOSPC
  closed,       // no standard output at all (">&-")
  broken_pipe,  // a pipe whose reader is gone (SIGPIPE ignored: EPIPE)
};

struct ChildOptions {
  std::optional<rlim_t> file_size_limit;      // bytes; SIGXFSZ is ignored, so writes fail
  std::optional<rlim_t> address_space_limit;  // bytes (RLIMIT_AS)
  Stdout stdout_to = Stdout::file;
  std::optional<uid_t> as_user;  // run as this user and group id, without other groups (needs root)
  std::chrono::seconds time_limit{120};  // then the child is killed and the outcome says so
};

// Starts `args` (args[0] the program) with standard input from /dev/null
// and standard output and error into the files given. Returns the child's id.
inline pid_t start_child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                         const ChildOptions& opts = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (opts.stdout_to == Stdout::broken_pipe && pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    int out_fd = -1;
    switch (opts.stdout_to) {
      case Stdout::file: out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
      case Stdout::dev_full: out_fd = open("/dev/full", O_WRONLY); break;
      case Stdout::closed: out_fd = -2; break;
      case Stdout::broken_pipe:
        close(pipe_fds[0]);
        out_fd = pipe_fds[1];
        signal(SIGPIPE, SIG_IGN);  // an ignored signal stays ignored across exec
        break;
    }
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd == -1 || err_fd < 0) _exit(126);
    dup2(in_fd, 0);
    if (out_fd == -2) {
      close(1);
    } else {
      dup2(out_fd, 1);
    }
    dup2(err_fd, 2);
    // Whatever the test runner ignores, the program starts with the usual
    // dispositions (an ignored SIGINT would stay ignored in it).
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    if (opts.file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{*opts.file_size_limit, *opts.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (opts.as_user) {
      const gid_t g = static_cast<gid_t>(*opts.as_user);
      if (setgroups(0, nullptr) != 0 || setresgid(g, g, g) != 0 || setresuid(*opts.as_user, *opts.as_user, *opts.as_user) != 0) _exit(126);
    }
    if (opts.address_space_limit) {
      const rlimit lim{*opts.address_space_limit, *opts.address_space_limit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (opts.stdout_to == Stdout::broken_pipe) {
    // The reader is gone before the program writes anything.
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
  return pid;
}

struct Outcome {
  int status = -1;  // exit status, or -1 when a signal ended the program
  int signal = 0;
  bool timed_out = false;  // killed by the test when its time was up
  std::string out, err;
};

// Waits for the child, at most `limit`; then kills it, so that a program
// that hangs fails its test instead of holding up the whole suite.
inline Outcome wait_child(pid_t pid, const fs::path& out, const fs::path& err,
                          std::chrono::seconds limit = std::chrono::seconds(120)) {
  int ws = 0;
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t got = waitpid(pid, &ws, WNOHANG);
    if (got == pid) break;
    if (got < 0) return o;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      o.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(ws)) o.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) o.signal = WTERMSIG(ws);
  o.out = read_text(out);
  o.err = read_text(err);
  return o;
}

// Runs the program to its end; its output and error land beside `scratch`.
inline Outcome run_program(const std::vector<std::string>& args, const fs::path& scratch,
                           const ChildOptions& opts = {}) {
  const fs::path out = scratch.string() + ".out", err = scratch.string() + ".err";
  return wait_child(start_child(args, out, err, opts), out, err, opts.time_limit);
}

// Whether the program was built with AddressSanitizer, which reserves far
// more address space than any limit a memory test could set.
inline constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Likewise ThreadSanitizer, which maps its shadow memory at start-up.
inline constexpr bool kThreadSanitizer =
#if defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// A folder path of at least `length` bytes below `root`, made of names of
// 200 bytes, created a folder at a time (the system takes no path that long
// in one call). Returns the path.
inline std::string make_long_folder(const fs::path& root, std::size_t length) {
  fs::create_directories(root);
  std::string path = root.string();
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string name(200, 'd');
  while (fd >= 0 && path.size() < length) {
    mkdirat(fd, name.c_str(), 0755);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + name;
  }
  if (fd >= 0) close(fd);
  return path;
}

// Opens the folder `dir` of a path of any length through the folders on
// its way; -1 when one cannot be opened.
inline int open_long_folder(const std::string& dir) {
  int fd = open(dir[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t pos = 0; fd >= 0 && pos < dir.size();) {
    const std::size_t cut = std::min(dir.find('/', pos), dir.size());
    if (cut > pos) {
      const int next = openat(fd, dir.substr(pos, cut - pos).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    pos = cut + 1;
  }
  return fd;
}

// The bytes of the file `name` in a folder of any path length, and the
// names in such a folder.
inline Buf read_long(const std::string& dir, const std::string& name) {
  const int d = open_long_folder(dir);
  const int fd = d < 0 ? -1 : openat(d, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (d >= 0) close(d);
  Buf b;
  if (fd < 0) return b;
  std::uint8_t chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) b.insert(b.end(), chunk, chunk + n);
  close(fd);
  return b;
}
inline bool write_long(const std::string& dir, const std::string& name, const Buf& bytes) {
  const int d = open_long_folder(dir);
  const int fd = d < 0 ? -1 : openat(d, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (d >= 0) close(d);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}
inline std::vector<std::string> names_in_long(const std::string& dir) {
  std::vector<std::string> names;
  const int d = open_long_folder(dir);
  DIR* listing = d < 0 ? nullptr : fdopendir(d);
  if (listing == nullptr) return names;
  while (const dirent* e = readdir(listing)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Files of a folder by name (also files other than regular ones, read as
// empty; subfolders are left out).
inline std::map<std::string, Buf> files_in(const fs::path& dir) {
  std::map<std::string, Buf> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_directory()) continue;
    files[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path()) : Buf();
  }
  return files;
}

// Whether `b` is a whole 8-bit BMP as the program writes it: the file size in
// its header is its length, and the pixel rows its size calls for are all there.
inline bool whole_bmp(const Buf& b) {
  auto u32 = [&](std::size_t p) {
    return std::uint32_t{b[p]} | std::uint32_t{b[p + 1]} << 8 | std::uint32_t{b[p + 2]} << 16 |
           std::uint32_t{b[p + 3]} << 24;
  };
  if (b.size() < 1078 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint64_t w = u32(18), h = u32(22);
  const std::uint64_t row = (w + 3) / 4 * 4;
  return u32(2) == b.size() && u32(10) == 1078 && 1078 + row * h == b.size();
}

// A picture name the program writes, and the temporary a picture is written
// under first where it has a name: ".NAME.PID-N.tmp", the process id and a
// count in hexadecimal.
inline bool picture_name(const std::string& name) {
  static const std::regex re("(OP|ETC|ADV)[0-9A-F]{3}\\.BMP");
  return std::regex_match(name, re);
}
inline bool temporary_name(const std::string& name) {
  static const std::regex re("\\.(OP|ETC|ADV)[0-9A-F]{3}\\.(BMP|PNG)\\.[0-9a-f]+-[0-9a-f]+\\.tmp");
  return std::regex_match(name, re);
}

// ---- A hand-built OP set ------------------------------------------------

inline void put_le(Buf& b, std::size_t pos, std::uint32_t v, int bytes) {
  if (b.size() < pos + bytes) b.resize(pos + bytes);
  for (int i = 0; i < bytes; ++i) b[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An image block of w x h: 12 header bytes, pixels, 8 bytes, 512 palette
// bytes; the pixels and colours follow from `seed`.
inline Buf image_block(int w, int h, int seed) {
  Buf b(12, 0);
  for (int i = 0; i < w * h; ++i) b.push_back(static_cast<std::uint8_t>((i / w + i % w + seed * 37) % 256));
  b.resize(b.size() + 8, 0);
  for (int i = 0; i < 256; ++i) {
    const auto word = static_cast<std::uint32_t>((i * 97 + seed * 1031) & 0x7FFF);
    b.push_back(static_cast<std::uint8_t>(word));
    b.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return b;
}

// An entry whose directory has `slots` slots, each naming its own block,
// or, with `shared`, all naming one block. The directory length (byte 0,
// also the low byte of slot 0's offset) is 4 x slots: the first block starts
// right after the directory.
inline Buf directory_entry(int slots, int w, int h, int seed, bool shared = false) {
  const std::size_t dir = 4 * static_cast<std::size_t>(slots);
  const std::size_t block = 532 + static_cast<std::size_t>(w) * h;
  Buf e(dir, 0);
  for (int i = 0; i < slots; ++i) put_le(e, 4 * i, static_cast<std::uint32_t>(dir + (shared ? 0 : i * block)), 3);
  for (int i = 0; i < (shared ? 1 : slots); ++i) {
    const Buf b = image_block(w, h, seed + i);
    e.insert(e.end(), b.begin(), b.end());
  }
  return e;
}

// A clean OP set: every entry either converts whole or is one whose
// directory length (0) names nothing. Pictures, in order:
//   entry 6   OP000-OP002  160 x 120
//   entry 7   OP003-OP004  320 x 240
//   entry 8   OP005        160 x 120
//   entry 16  OP006-OP009  320 x 240
//   entry 21  OP00A        160 x 120
//   24-49     OP00B-OP024  320 x 240
//   51-70     `many` pictures each, 256 x 240, all from one shared block
inline std::vector<Buf> op_entries(int many = 0) {
  std::vector<Buf> e(76);
  for (int j : {1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 19, 73, 75}) e[j] = Buf{0};
  e[6] = directory_entry(3, 160, 120, 1);
  e[7] = directory_entry(2, 320, 240, 2);
  e[8] = directory_entry(1, 160, 120, 3);
  e[16] = directory_entry(4, 320, 240, 4);
  e[21] = directory_entry(1, 160, 120, 5);
  for (int j = 24; j <= 49; ++j) e[j] = image_block(320, 240, j);
  for (int j = 51; j <= 70; ++j) e[j] = many > 0 ? directory_entry(many, 256, 240, j, true) : Buf{0};
  return e;
}

// Writes INDEX.PAK and the archive `name` (table of entries at value
// `table_start`) into `dir`.
inline void write_set(const fs::path& dir, const std::string& name, int table_start, const std::vector<Buf>& entries) {
  Buf index(5608, 0), pak;
  for (std::size_t j = 0; j <= entries.size(); ++j) {
    put_le(index, 4 * (table_start + j), static_cast<std::uint32_t>(pak.size()), 4);
    if (j < entries.size()) pak.insert(pak.end(), entries[j].begin(), entries[j].end());
  }
  write_file(dir / "INDEX.PAK", index);
  write_file(dir / name, pak);
}

inline void write_op_set(const fs::path& dir, int many = 0) { write_set(dir, "OP.PAK", 1325, op_entries(many)); }

}  // namespace pak2bmp::hostile

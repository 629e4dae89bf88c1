#pragma once
// Support for the end-to-end tests of damaged input and failing output:
// running the built program as a child process (with a file size limit,
// or in the background to be killed), reading back what it wrote, checking
// that a BMP file is whole, and a small OP set built here by hand.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

struct ChildOptions {
  std::optional<rlim_t> file_size_limit;  // bytes; SIGXFSZ is ignored, so writes fail
};

// Starts `args` (args[0] the program) with standard input from /dev/null
// and standard output and error into the files given. Returns the child's id.
inline pid_t start_child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                         const ChildOptions& opts = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (opts.file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{*opts.file_size_limit, *opts.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct Outcome {
  int status = -1;  // exit status, or -1 when a signal ended the program
  int signal = 0;
  std::string out, err;
};

inline Outcome wait_child(pid_t pid, const fs::path& out, const fs::path& err) {
  int ws = 0;
  Outcome o;
  if (waitpid(pid, &ws, 0) == pid) {
    if (WIFEXITED(ws)) o.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) o.signal = WTERMSIG(ws);
  }
  o.out = read_text(out);
  o.err = read_text(err);
  return o;
}

// Runs the program to its end; its output and error land beside `scratch`.
inline Outcome run_program(const std::vector<std::string>& args, const fs::path& scratch,
                           const ChildOptions& opts = {}) {
  const fs::path out = scratch.string() + ".out", err = scratch.string() + ".err";
  return wait_child(start_child(args, out, err, opts), out, err);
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
// under first (a dot, the picture's name, a dot and six characters).
inline bool picture_name(const std::string& name) {
  static const std::regex re("(OP|ETC|ADV)[0-9A-F]{3}\\.BMP");
  return std::regex_match(name, re);
}
inline bool temporary_name(const std::string& name) {
  static const std::regex re("\\.(OP|ETC|ADV)[0-9A-F]{3}\\.BMP\\.[A-Za-z0-9]{6}");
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

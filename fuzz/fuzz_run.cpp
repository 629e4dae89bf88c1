// Fuzz target: the whole run, in-process, on an arbitrary INDEX.PAK and
// archive written as real files, with real pictures written into a folder
// of their own.
//
// Input:
//   byte 0       bits 0-1: archive name: 0 OP.PAK, 1 ETC.PAK, 2 ADV.PAK,
//                3 FOO.PAK; bits 2-4: what the system does to the run, with
//                P from bits 5-7: 0-3 nothing; 4 standard output takes
//                24 x P bytes and then fails (ENOSPC); 5 a folder stands
//                where picture P of the archive would go; 6 the archive is a
//                FIFO; 7 the output folder holds a stale temporary of a
//                process that is gone, one of a running process and a file
//                of another name
//   bytes 1-2    length L of INDEX.PAK (at most what follows)
//   bytes 3-     INDEX.PAK (L bytes), then the archive (the rest)
//
// Checks: the status is 0, 1 or 2; standard output ends with the completion
// message, "This file cannot convert.\n" or one fatal message, or (4) it
// failed and standard error says so once, last, with status 1; a fatal
// message has its reason line; every file left in the output folder is a
// picture of this archive under its real name, whole (its length is the
// one its header gives); no temporary file is left behind. (5) the folder in
// the way stays and, when the run came to it, ended the run with its create
// message; (6) the FIFO gives the archive's open message at once; (7) the
// stale temporary is gone once a picture was written, and the other two
// files stay.

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "base/fields.hpp"
#include "cli/run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pak2bmp;
using fuzz::check;

constexpr const char* kNames[] = {"OP.PAK", "ETC.PAK", "ADV.PAK", "FOO.PAK"};
constexpr const char* kTags[] = {"OP", "ETC", "ADV", ""};

// One folder per process for the inputs and one for the pictures, under
// TMPDIR (or /tmp), removed at exit.
struct Folders {
  Folders() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pak2bmp-fuzz-run.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fuzz::fail("cannot make a folder for the run");
    root = pattern;
    in = root / "in";
    out = root / "out";
    fs::create_directories(in);
    fs::create_directories(out);
  }
  ~Folders() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, in, out;
};

Folders& folders() {
  static Folders f;
  return f;
}

void write_file(const fs::path& p, Bytes bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  check(f.good(), "cannot write an input file");
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What standard output ends with must be one of the program's own endings:
// after the countdown (values ended by carriage returns) comes one message.
void check_output(const std::string& out, int status, int which) {
  std::string body = out;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  const std::size_t cut = body.find_last_of("\r\n");
  const std::string last = cut == std::string::npos ? body : body.substr(cut + 1);
  if (status == kExitFatal) {
    check(last.rfind("file create errror.[", 0) == 0 || last.rfind("file write error.[", 0) == 0 ||
              last.rfind("file open error", 0) == 0,
          "a fatal end without its message");
  } else if (which == 3) {
    check(out == "This file cannot convert.\n", "unrecognised archive: wrong output");
  } else {
    check(ends_with(out, "\ncompleted!\n"), "a finished run without the completion message");
  }
}

// Every file left must be a whole picture of this archive under its real name.
void check_pictures(const fs::path& dir, const std::string& tag) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    check(name.size() == tag.size() + 7 && name.rfind(tag, 0) == 0 && ends_with(name, ".BMP"),
          ("a file other than a picture was left: " + name).c_str());
    const auto bytes = read_file(e.path());
    const auto size = le32(Bytes(bytes), 2);
    check(bytes.size() >= 1078 && size && *size == bytes.size(), ("an incomplete picture: " + name).c_str());
    fs::remove(e.path(), ec);
  }
}

// A standard output that takes `room` bytes and then fails as a full disk
// does; what it took is kept.
struct Console {
  std::size_t room;
  std::string taken;
};

ssize_t console_write(void* cookie, const char* buf, std::size_t size) {
  auto* c = static_cast<Console*>(cookie);
  const std::size_t n = std::min(size, c->room);
  c->taken.append(buf, n);
  c->room -= n;
  if (n < size) errno = ENOSPC;
  return static_cast<ssize_t>(n);  // short, 0 when full: a cookie never returns a negative count
}

// A process id that no longer runs: a child that has ended. It is made
// again once the system has given the id to another process (over a long
// campaign on a busy machine the ids come round again, and the sweep then
// rightly keeps the temporary of a process that runs).
unsigned long gone_pid() {
  static pid_t pid = 0;
  if (pid == 0 || kill(pid, 0) == 0 || errno != ESRCH) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    pid = child;
  }
  return static_cast<unsigned long>(pid);
}

std::string temp_for(const std::string& picture, unsigned long pid) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%lx-0.tmp", pid);
  return "." + picture + suffix;
}

std::string hex3(int n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[(n >> 8) & 0xF], kHex[(n >> 4) & 0xF], kHex[n & 0xF]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Folders& dirs = folders();
  fuzz::Cursor in(Bytes(data, size));
  const std::uint32_t first = in.u8();
  const int which = static_cast<int>(first % 4);
  const int hostile = static_cast<int>((first >> 2) % 8);
  const int param = static_cast<int>(first >> 5);
  const Bytes index = in.take(in.le16());
  const Bytes archive = in.rest();
  const fs::path archive_path = dirs.in / kNames[which];
  write_file(dirs.in / "INDEX.PAK", index);
  std::error_code ec;
  if (hostile == 6) {
    check(mkfifo(archive_path.c_str(), 0644) == 0, "cannot make a FIFO");
  } else {
    write_file(archive_path, archive);
  }
  const std::string tag = kTags[which];
  // A folder is swept once per process: the sweep case writes into a fresh
  // one each time.
  static int sweeps = 0;
  const fs::path out_dir = hostile == 7 ? dirs.root / ("out-sweep-" + std::to_string(sweeps++)) : dirs.out;
  fs::create_directories(out_dir);
  const std::string in_the_way = which == 3 ? "" : tag + hex3(param) + ".BMP";
  if (hostile == 5 && !in_the_way.empty()) fs::create_directories(dirs.out / in_the_way / "inside");
  const std::string stale = temp_for("OP000.BMP", gone_pid());
  const std::string running = temp_for("OP001.BMP", 1);  // pid 1 always runs
  if (hostile == 7) {
    for (const std::string& name : {stale, running, std::string("notes.txt")}) write_file(out_dir / name, Bytes());
  }

  char* out_text = nullptr;
  std::size_t out_len = 0;
  std::FILE* out = nullptr;
  Console console{24 * static_cast<std::size_t>(param), {}};
  if (hostile == 4) {
    cookie_io_functions_t io{};
    io.write = console_write;
    out = fopencookie(&console, "w", io);
  } else {
    out = open_memstream(&out_text, &out_len);
  }
  char* err_text = nullptr;
  std::size_t err_len = 0;
  std::FILE* err = open_memstream(&err_text, &err_len);
  RunEnv env = platform_env();
  env.out = out;
  env.err = err;
  env.choose_archive = [](std::FILE*) { return std::optional<std::string>(); };
  const int status = run({"pak2bmp", "-o", out_dir.string(), archive_path.string()}, env);
  std::fclose(out);
  std::fclose(err);
  const std::string text = hostile == 4 ? console.taken : std::string(out_text, out_len);
  const std::string err_lines(err_text, err_len);
  std::free(out_text);
  std::free(err_text);

  check(status == kExitOk || status == kExitFatal || status == kExitWarned, "unknown exit status");
  const std::string stdout_line = "pak2bmp: standard output: No space left on device\n";
  const std::size_t said = err_lines.find(stdout_line);
  if (hostile == 4 && said != std::string::npos) {
    check(said == err_lines.size() - stdout_line.size(), "the standard output failure is not said once, last");
    check(status == kExitFatal, "a failed standard output did not end with status 1");
  } else {
    check(said == std::string::npos, "a standard output failure that did not happen");
    check_output(text, status, which);
  }
  if (status == kExitFatal && said == std::string::npos) {
    check(err_lines.size() > 9 && err_lines.compare(err_lines.size() - 1, 1, "\n") == 0, "a fatal end without its reason");
  }
  if (hostile == 6) {
    check(status == kExitFatal && text == "file open error![" + archive_path.string() + "]\n",
          "a FIFO as the archive did not give its open message");
  }
  if (hostile == 5 && !in_the_way.empty()) {
    check(fs::is_directory(dirs.out / in_the_way / "inside"), "the folder in the way was touched");
    if (text.find(in_the_way) != std::string::npos) {
      check(ends_with(text, "file create errror.[" + (dirs.out / in_the_way).string() + "]\n"),
            "a folder in the way did not give the create message");
    }
    fs::remove_all(dirs.out / in_the_way, ec);
  }
  if (hostile == 7) {
    bool pictures = false;
    for (const auto& e : fs::directory_iterator(out_dir)) {
      const std::string name = e.path().filename().string();
      pictures = pictures || (name[0] != '.' && name != "notes.txt");
    }
    check(fs::exists(out_dir / running) && fs::exists(out_dir / "notes.txt"), "the sweep removed what was not stale");
    check(fs::exists(out_dir / stale) != pictures, "a stale temporary outlived a run that wrote pictures");
    for (const std::string& name : {stale, running, std::string("notes.txt")}) fs::remove(out_dir / name, ec);
  }
  check_pictures(out_dir, kTags[which]);
  if (out_dir != dirs.out) {
    // The folder itself stays, empty, while the process lives: a new folder
    // could otherwise get its inode number and count as swept already.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(out_dir, ec)) left.push_back(e.path());
    for (const fs::path& p : left) fs::remove_all(p, ec);
  }
  fs::remove(archive_path, ec);
  return 0;
}

// Fuzz target: the whole run, in-process, on an arbitrary INDEX.PAK and
// archive written as real files, with real pictures written into a folder
// of their own.
//
// Input:
//   byte 0       archive name: 0 OP.PAK, 1 ETC.PAK, 2 ADV.PAK, 3 FOO.PAK
//                (modulo 4)
//   bytes 1-2    length L of INDEX.PAK (at most what follows)
//   bytes 3-     INDEX.PAK (L bytes), then the archive (the rest)
//
// Checks: the status is 0, 1 or 2; standard output ends with the completion
// message, "This file cannot convert.\n" or one fatal message; every file
// left in the output folder is a picture of this archive under its real
// name, whole (its length is the one its header gives); no temporary file
// is left behind.

#include <stdio.h>
#include <stdlib.h>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Folders& dirs = folders();
  fuzz::Cursor in(Bytes(data, size));
  const int which = static_cast<int>(in.u8() % 4);
  const Bytes index = in.take(in.le16());
  const Bytes archive = in.rest();
  write_file(dirs.in / "INDEX.PAK", index);
  write_file(dirs.in / kNames[which], archive);

  char* out_text = nullptr;
  std::size_t out_len = 0;
  std::FILE* out = open_memstream(&out_text, &out_len);
  static std::FILE* null_err = std::fopen("/dev/null", "w");
  RunEnv env = platform_env();
  env.out = out;
  env.err = null_err;
  env.choose_archive = [](std::FILE*) { return std::optional<std::string>(); };
  const int status =
      run({"pak2bmp", "-o", dirs.out.string(), (dirs.in / kNames[which]).string()}, env);
  std::fclose(out);
  const std::string text(out_text, out_len);
  std::free(out_text);

  check(status == kExitOk || status == kExitFatal || status == kExitWarned, "unknown exit status");
  check_output(text, status, which);
  check_pictures(dirs.out, kTags[which]);
  std::error_code ec;
  fs::remove(dirs.in / kNames[which], ec);
  return 0;
}

// A small program around the publication of a set of files, for the tests
// that stop it from outside (strace, at every system call in turn), for the
// same checks under Wine, and for timing it against replacing each file on
// its own:
//
//   publish_probe publish [--stop-at N] [--wait MS] FOLDER FILE...
//       puts the FILEs (each under its own base name) into FOLDER as one
//       set; with --stop-at, the process ends at once before step N of
//       the folder (as a kill ends it: no clean-up runs)
//   publish_probe steps FOLDER FILE...    the same, and prints the steps it took
//   publish_probe finish FOLDER           completes an unfinished publication
//   publish_probe plain FOLDER FILE...    each file replaced on its own, one
//                                         after another (platform::write_files)
//
// Prints one line on standard output: "published", "fault KIND NAME ERRNO PID",
// and for finish "none", "completed", "not_completed NAME ERRNO" or
// "busy PID"; a publication that completed an earlier one first prints
// "earlier completed" before it. Exits 0, or 1 after a fault.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "platform/atomic_file.hpp"
#include "platform/folder.hpp"
#include "platform/folder_ops.hpp"
#include "support/stopping_ops.hpp"
#include "platform/transaction.hpp"

namespace {

namespace platform = pak2bmp::platform;

void end_now() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 137);
#else
  kill(getpid(), SIGKILL);
#endif
  std::abort();
}

std::string base_name(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

const char* fault_name(platform::PublishFault f) {
  using F = platform::PublishFault;
  switch (f) {
    case F::none: return "none";
    case F::folder: return "folder";
    case F::busy: return "busy";
    case F::unfinished: return "unfinished";
    case F::bad_name: return "bad_name";
    case F::not_regular: return "not_regular";
    case F::not_replaceable: return "not_replaceable";
    case F::write: return "write";
    case F::commit: return "commit";
    case F::switch_stopped: return "switch_stopped";
  }
  return "?";
}

void print_recovery(const platform::Recovery& r) {
  using O = platform::Recovery::Outcome;
  switch (r.outcome) {
    case O::none: std::printf("none\n"); break;
    case O::completed: std::printf("completed\n"); break;
    case O::not_completed: std::printf("not_completed %s %d\n", r.name.c_str(), r.error); break;
    case O::busy: std::printf("busy %lu\n", r.pid); break;
  }
}

int usage() {
  std::fprintf(stderr, "usage: publish_probe publish|steps|finish|plain [--stop-at N] [--wait MS] FOLDER FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  long stop_at = -1;
  platform::PublishOptions options;
  std::size_t i = 1;
  for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
    if (args[i] == "--stop-at") {
      stop_at = std::strtol(args[i + 1].c_str(), nullptr, 10);
    } else if (args[i] == "--wait") {
      options.wait = std::chrono::milliseconds(std::strtol(args[i + 1].c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  if (i >= args.size()) return usage();
  const std::string folder = args[i++];

  if (command == "finish") {
    const platform::Recovery r = platform::finish_publication(folder, options);
    print_recovery(r);
    return r.outcome == platform::Recovery::Outcome::not_completed ? 1 : 0;
  }

  // The files' bytes, read whole first.
  std::vector<std::vector<std::uint8_t>> contents;
  std::vector<platform::SetFile> files;
  for (; i < args.size(); ++i) {
    std::ifstream in(args[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "publish_probe: %s cannot be read\n", args[i].c_str());
      return 2;
    }
    in.seekg(0, std::ios::end);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    contents.push_back(std::move(bytes));
  }
  for (std::size_t k = 0; k < contents.size(); ++k) {
    files.push_back({base_name(args[args.size() - contents.size() + k]), contents[k]});
  }

  if (command == "plain") {
    const platform::Folder out = platform::Folder::open(folder);
    std::vector<platform::FileToWrite> plain;
    for (const platform::SetFile& f : files) plain.push_back({f.name, f.bytes});
    int error = 0;
    const std::size_t failed = platform::write_files(out, plain, {}, error);
    if (failed < plain.size()) {
      std::printf("fault write %s %d\n", plain[failed].name.c_str(), error);
      return 1;
    }
    std::printf("published\n");
    return 0;
  }
  if (command != "publish" && command != "steps") return usage();

  options.waiting = [](unsigned long pid) { std::fprintf(stderr, "publish_probe: waiting for process %lu\n", pid); };
  pak2bmp::test::StoppingOps ops(platform::open_folder_ops(folder), stop_at, end_now);
  const platform::PublishResult r = platform::publish_set_with(ops, files, options);
  if (r.earlier.outcome != platform::Recovery::Outcome::none) {
    std::printf("earlier ");
    print_recovery(r.earlier);
  }
  if (!r.ok()) {
    std::printf("fault %s %s %d %lu\n", fault_name(r.fault), r.name.c_str(), r.error, r.pid);
    return 1;
  }
  std::printf("published\n");
  if (command == "steps") std::printf("steps %ld\n", ops.steps());
  return 0;
}

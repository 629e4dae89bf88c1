#pragma once
// One run from start to end: parse the command line, make a plan of the
// archives and game folders named (or the one the user chooses), and for
// each archive derive the paths, allocate the workspace, read the index,
// open the archive, convert, report.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/separators.hpp"
#include "convert/workspace.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitWarned = 2;

// What the run takes from its surroundings; the defaults are the platform's.
struct RunEnv {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  Separators seps;
  std::function<std::optional<std::string>(std::FILE* err)> choose_archive;
  std::function<platform::File(const std::string& path, std::string* note, platform::Failure* why)> open_for_reading;
  std::function<std::unique_ptr<Workspace>()> make_workspace;
  std::string_view memory_message;
  platform::TempFileMaker make_temp;  // the temporaries of the files written: the platform's unless set
  // Without -o: the pictures go beside the program (its path's folder), or
  // into the current folder (platform.hpp says which).
  bool pictures_beside_program = platform::kPicturesBesideProgram;
  // A pipe whose reader has gone (EPIPE) ends the run quietly with
  // platform::kClosedPipeStatus rather than being said (platform.hpp).
  bool closed_pipe_ends_quietly = platform::kClosedPipeEndsQuietly;

  // Standard output as the run left it: the system's error number of the
  // first write to `out` that failed (0 while none did), and whether the
  // line that says so has been printed. Once `out` failed, nothing more is
  // written to it.
  int out_error = 0;
  bool out_failure_said = false;
};

RunEnv platform_env();

// Returns the exit status. Every failure ends in a status and its lines,
// never in an escaped exception: running out of memory gives the memory
// message and status 1, a failure to write standard output one line on
// standard error ("pak2bmp: standard output: REASON") and status 1 (or,
// with closed_pipe_ends_quietly, a pipe whose reader has gone nothing and
// platform::kClosedPipeStatus). Standard output is flushed before the run
// returns.
int run(const std::vector<std::string>& args, RunEnv& env);

// The last step of the program, after run(): closes standard output (the
// process's `stdout`), where a failure may show only now (a full disk, a
// file system that reports errors on close). A failure not yet said is said
// as by the run, and gives status 1. Returns the status to exit with.
int close_standard_output(RunEnv& env, int status);

}  // namespace pak2bmp

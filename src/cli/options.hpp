#pragma once
// The command line, parsed by the C library's getopt_long as Unix tools do:
// short options may be joined to their value (-oDIR) and clustered (-qn),
// long ones take their value after '=' or as the next argument and may be
// shortened to any unique prefix, options may come before, after or among
// the archives, and "--" ends the options. Every argument that is not an
// option is an archive (or a game folder), converted in the order given.

#include <string>
#include <vector>
#include <optional>

#include "output/picture_format.hpp"

namespace pak2bmp {

// The most writer threads -j takes: more than the converter can keep busy,
// and few enough that the pictures they hold stay within the run's memory.
inline constexpr int kMaxJobs = 32;

// The writer threads of a run without -j: one per hardware thread, at most 16.
int default_jobs();

struct Options {
  std::vector<std::string> archives;      // in the order given; none: ask for one
  std::optional<std::string> output_dir;  // -o / --output
  PictureFormat format;                   // --format bmp|png, --transparent
  bool format_given = false;              // --format was given (with --repack: the repack page's pictures)
  bool list = false;                      // --list: name the pictures, write nothing
  bool quiet = false;                     // -q: no countdown, no completion message
  bool no_clobber = false;                // -n: never replace an existing file
  std::vector<std::string> only;          // --only PATTERN, repeatable
  bool gallery = false;                   // --gallery: index.html of the pictures written
  std::optional<std::string> repack;      // --repack EDITS: put edited pictures back (the archive is the game folder)
  bool nearest = false;                   // --nearest: with --repack, map missing colours to the nearest
  bool changed_only = false;              // --changed-only: with --repack, only the files that differ
  int jobs = 0;                           // -j / --jobs: writer threads, 1 to kMaxJobs; 0: default_jobs()
  bool help = false;
  bool version = false;
  std::string error;  // set when the command line cannot be used
};

// `args` is the whole argument vector, the program path first. May be called
// any number of times: the C library's parser state is reset on each call.
Options parse_options(const std::vector<std::string>& args);

// The text printed by --help; its option lines come from the same table the
// parser reads.
std::string help_text();

// The long names of every option, without "--", in the table's order (for
// the checks that the manual and the README name each of them).
std::vector<std::string> long_option_names();

}  // namespace pak2bmp

#pragma once
// The closing line of one archive of a converting run, on standard error,
// counted from the sink's report of every picture:
//   pak2bmp: ADV.PAK: 812 pictures written to out/
//   pak2bmp: ADV.PAK: 809 pictures written to out/, 3 refused
// followed, where there were any, by ", N kept" (already there, with -n),
// ", N not chosen" (with --only) and ", N warnings" (about entries as a
// whole; each was said above).

#include <string>
#include <string_view>

#include "output/report.hpp"

namespace pak2bmp {

// `folder` is where the pictures went, as the run names it (empty: the
// current folder). The line ends in a newline.
std::string summary_line(const ArchiveReport& report, std::string_view folder);

// Whether anything of the archive was refused or warned about: with -q the
// summary is shown only then.
bool summary_has_news(const ArchiveReport& report);

}  // namespace pak2bmp

/*
 * Builds the closing line from the report's outcome counts, leaving out any part after the written
 * pictures whose count is zero.
 */
#include "output/summary.hpp"

namespace pak2bmp {

namespace {

std::string count_of(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string summary_line(const ArchiveReport& report, std::string_view folder) {
  const int refused = report.count(Outcome::refused);
  // A refusal raises the warning count and adds a refused record, so the difference is the
  // warnings about entries: 5 warnings with 3 refused pictures leave 2.
  const int entry_warnings = report.warnings - refused;
  std::string line = "pak2bmp: " + report.archive + ": " +
                     count_of(report.count(Outcome::written), "picture", "pictures") + " written to " +
                     (folder.empty() ? std::string("the current folder") : std::string(folder));
  if (refused > 0) line += ", " + std::to_string(refused) + " refused";
  if (const int kept = report.count(Outcome::kept); kept > 0) line += ", " + std::to_string(kept) + " kept";
  if (const int other = report.count(Outcome::not_chosen); other > 0) {
    line += ", " + std::to_string(other) + " not chosen";
  }
  if (entry_warnings > 0) line += ", " + count_of(entry_warnings, "warning", "warnings");
  return line + "\n";
}

// Refusals are among the warnings, so this one test covers both.
bool summary_has_news(const ArchiveReport& report) { return report.warnings > 0; }

}  // namespace pak2bmp

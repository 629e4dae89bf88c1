#pragma once
// Test support: what a run printed, and the closing summary the program
// prints on standard error after an archive, written out here apart from the
// program's own wording.

#include <cstdio>
#include <string>

namespace pak2bmp::test {

// All a run wrote into a stream that a test handed it as standard output
// or standard error (a temporary file), from its start.
inline std::string stream_text(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// "pak2bmp: ARCHIVE: N pictures written to FOLDER" + `more` + "\n";
// `folder` as the run names it (ending in its separator).
inline std::string summary(const std::string& archive, int written, const std::string& folder,
                           const std::string& more = "") {
  return "pak2bmp: " + archive + ": " + std::to_string(written) + (written == 1 ? " picture" : " pictures") +
         " written to " + folder + more + "\n";
}

}  // namespace pak2bmp::test

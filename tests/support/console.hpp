#pragma once
// Test support: the closing summary the program prints on standard error
// after an archive, written out here apart from the program's own wording.

#include <string>

namespace pak2bmp::test {

// "pak2bmp: ARCHIVE: N pictures written to FOLDER" + `more` + "\n";
// `folder` as the run names it (ending in its separator).
inline std::string summary(const std::string& archive, int written, const std::string& folder,
                           const std::string& more = "") {
  return "pak2bmp: " + archive + ": " + std::to_string(written) + (written == 1 ? " picture" : " pictures") +
         " written to " + folder + more + "\n";
}

}  // namespace pak2bmp::test

#pragma once
// One run from start to end: choose the archive, derive the paths, allocate
// the workspace, read the index, open the archive, convert, report.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/separators.hpp"
#include "base/workspace.hpp"
#include "platform/file.hpp"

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
  std::function<File(const std::string& path, std::string* note)> open_for_reading;
  std::function<std::unique_ptr<Workspace>()> make_workspace;
  std::string_view memory_message;
};

RunEnv platform_env();

// Returns the exit status.
int run(const std::vector<std::string>& args, RunEnv& env);

}  // namespace pak2bmp

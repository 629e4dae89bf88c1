#pragma once
// Named temporaries: a hidden name beside the final one that no one else
// uses, ".NAME.PID-N.tmp" with the process id and a running count in
// hexadecimal, claimed exclusively so that an existing file is never taken
// over. Every named temporary of both platforms is found through
// claim_temp_name.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/separators.hpp"

namespace pak2bmp::platform {

// The next temporary name for `final_path` (each call advances the count).
std::string next_temp_name(const std::string& final_path, Separators seps, unsigned long pid);

// The parts of a temporary's name: the final name it stands for and the id
// of the process that made it.
struct TempNameParts {
  std::string_view final_name;
  unsigned long pid = 0;
};

// Reads a bare name (no folder) as one that next_temp_name gives; nothing
// for any other name.
std::optional<TempNameParts> parse_temp_name(std::string_view name);

// What one exclusive claim of a name gave.
enum class Claim { made, taken, failed };

// Offers fresh names to `claim` (an exclusive create or link) until one is
// made, and returns it; empty when a claim failed for another reason than a
// taken name, or no free name was found.
std::string claim_temp_name(const std::string& final_path, Separators seps, unsigned long pid,
                            const std::function<Claim(const std::string&)>& claim);

}  // namespace pak2bmp::platform

#include "platform/temp_name.hpp"

#include <atomic>
#include <cstdio>

namespace pak2bmp::platform {

namespace {

// More attempts than concurrent runs in one folder could ever collide on.
constexpr int kTempAttempts = 100;

std::atomic<unsigned> temp_counter{0};

}  // namespace

std::string next_temp_name(const std::string& final_path, Separators seps, unsigned long pid) {
  std::size_t cut = final_path.size();
  while (cut > 0 && !seps.is(final_path[cut - 1])) --cut;
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%lx-%x.tmp", pid, temp_counter++);
  return final_path.substr(0, cut) + "." + final_path.substr(cut) + suffix;
}

std::string claim_temp_name(const std::string& final_path, Separators seps, unsigned long pid,
                            const std::function<Claim(const std::string&)>& claim) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string candidate = next_temp_name(final_path, seps, pid);
    switch (claim(candidate)) {
      case Claim::made: return candidate;
      case Claim::taken: continue;
      case Claim::failed: return {};
    }
  }
  return {};
}

}  // namespace pak2bmp::platform

/*
 * Builds hidden temporary names beside a final path and splits such names back into final name and
 * process id. Claiming loops over freshly built names, handing each to the caller's callback,
 * which does the actual creating. A process-wide counter keeps successive names apart, and parsing
 * must stay in step with the format that building prints.
 */
#include "platform/temp_name.hpp"

#include <atomic>
#include <cstdio>

namespace pak2bmp::platform {

namespace {

// More attempts than concurrent runs in one folder could ever collide on.
constexpr int kTempAttempts = 100;

// Atomic, so threads building names at once draw different counts.
std::atomic<unsigned> temp_counter{0};

}  // namespace

std::string next_temp_name(const std::string& final_path, Separators seps, unsigned long pid) {
  // Ends just past the last separator: out/INDEX.PAK with pid 4321 and count 0 gives
  // out/.INDEX.PAK.10e1-0.tmp.
  std::size_t cut = final_path.size();
  while (cut > 0 && !seps.is(final_path[cut - 1])) --cut;
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%lx-%x.tmp", pid, temp_counter++);
  return final_path.substr(0, cut) + "." + final_path.substr(cut) + suffix;
}

namespace {

// A run of 1 to 16 lower-case hexadecimal digits, as "%lx" and "%x" print.
std::optional<unsigned long> hex_number(std::string_view digits) {
  // The length limit keeps the value from overflowing: two digits per byte.
  if (digits.empty() || digits.size() > 2 * sizeof(unsigned long)) return std::nullopt;
  unsigned long value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned long>(d);
  }
  return value;
}

}  // namespace

std::optional<TempNameParts> parse_temp_name(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (name.size() < 1 + kTail.size() || name.front() != '.' || name.substr(name.size() - kTail.size()) != kTail) {
    return std::nullopt;
  }
  const std::string_view body = name.substr(1, name.size() - 1 - kTail.size());  // NAME.PID-N
  // Searched from the right, since NAME may hold dots and dashes itself: a-b.pak.10e1-0 yields
  // a-b.pak and 10e1.
  const std::size_t dash = body.rfind('-');
  if (dash == std::string_view::npos || !hex_number(body.substr(dash + 1))) return std::nullopt;
  const std::size_t dot = body.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto pid = hex_number(body.substr(dot + 1, dash - dot - 1));
  if (!pid) return std::nullopt;
  // The final name is a view into the caller's characters, which must outlive it.
  return TempNameParts{body.substr(0, dot), *pid};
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

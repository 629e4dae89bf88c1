/*
 * Finds schedules in kSchedules by name or tag, and runs one over its archive.
 */
#include "convert/schedule.hpp"

namespace pak2bmp {

const Schedule* find_schedule(std::string_view base_name) {
  const std::string_view two = base_name.substr(0, 2);
  for (const Schedule& s : kSchedules) {
    if (two == s.tag.substr(0, 2)) return &s;
  }
  return nullptr;
}

const Schedule* schedule_for_tag(std::string_view tag) {
  for (const Schedule& s : kSchedules) {
    if (tag == s.tag) return &s;
  }
  return nullptr;
}

void walk_archive(Machine& m) {
  const Schedule& s = m.schedule();
  // One Carry serves the whole loop, so picture numbers run on from entry to entry.
  Carry carry;
  for (int j = 0; j < s.entries; ++j) s.walk(m, j, carry);
}

}  // namespace pak2bmp

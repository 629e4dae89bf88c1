/*
 * Checks how base names and tags find a schedule, and that the schedules' table positions agree
 * with the size of the index.
 */
#include "convert/drawing.hpp"
#include "convert/schedule.hpp"

#include <gtest/gtest.h>

#include "convert/workspace.hpp"

namespace pak2bmp {
namespace {

TEST(Schedule, ArchivesAreRecognisedByTwoLettersOfTheBaseName) {
  struct Case {
    const char* base;
    const char* tag;  // nullptr: no converter
  };
  // ADX matches on its first two letters alone; DA has them reversed and adv is in lower case, so
  // neither matches.
  const Case cases[] = {{"ADV", "ADV"}, {"ADV2", "ADV"}, {"ADX", "ADV"}, {"ETC", "ETC"}, {"ETCETERA", "ETC"},
                        {"OP", "OP"},   {"OPENING", "OP"}, {"FOO", nullptr}, {"A", nullptr}, {"", nullptr},
                        {"adv", nullptr}, {"DA", nullptr}, {"ETX", "ETC"}, {"PO", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const Schedule* s = find_schedule(c.base);
    if (c.tag == nullptr) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->tag, c.tag);
      // Compares addresses: both lookups must return the same object.
      EXPECT_EQ(schedule_for_tag(c.tag), s);
    }
  }
  // The tables follow each other in INDEX.PAK without a gap and end at its end.
  EXPECT_EQ(kAdvSchedule.table_start + kAdvSchedule.entries + 1, kEtcSchedule.table_start);
  // The one extra value is where the last entry ends: 1231 + 93 + 1 = 1325.
  EXPECT_EQ(kEtcSchedule.table_start + kEtcSchedule.entries + 1, kOpSchedule.table_start);
  // Each value takes four bytes: 4 * (1325 + 76 + 1) = 5608.
  EXPECT_EQ(4u * (kOpSchedule.table_start + kOpSchedule.entries + 1), kIndexSize);
}

}  // namespace
}  // namespace pak2bmp

#pragma once
// The three archives, one record each: everything the program knows about an
// archive besides its layouts lives here, and its walk (the converter of its
// schedule, written once over the Machine interface) is the one place its
// layouts live. An archive is recognised by the first two letters of its
// upper-cased base name: AD is ADV, ET is ETC, OP is OP, tested in that
// order. Nothing else names an archive or counts them.

#include <array>
#include <string_view>

#include "convert/machine.hpp"

namespace pak2bmp {

// The walk of entry j of an archive: its countdown, its load and its
// pictures, every turn taken through the machine (which knows the schedule
// it runs). The entries are walked in index order, each with what the
// one before left in `carry`.
using EntryWalkFn = void (*)(Machine& m, int j, Carry& carry);

struct Schedule {
  std::string_view tag;        // archive tag and prefix of its output names
  std::string_view file_name;  // the archive's own name in a game folder
  int table_start = 0;         // value number of its first offset in INDEX.PAK
  int entries = 0;             // its table holds entries + 1 offsets
  int countdown_width = 0;     // characters of the countdown value
  EntryWalkFn walk = nullptr;
};

// The converters: the walks of the entries of ADV.PAK, ETC.PAK and OP.PAK.
void convert_adv(Machine& m, int j, Carry& carry);
void convert_etc(Machine& m, int j, Carry& carry);
void convert_op(Machine& m, int j, Carry& carry);

// In the order names are tested, which is also the order a game folder is
// converted in.
inline constexpr std::array<Schedule, 3> kSchedules{{
    {"ADV", "ADV.PAK", 418, 812, 3, convert_adv},
    {"ETC", "ETC.PAK", 1231, 93, 2, convert_etc},
    {"OP", "OP.PAK", 1325, 76, 2, convert_op},
}};

inline constexpr const Schedule& kAdvSchedule = kSchedules[0];
inline constexpr const Schedule& kEtcSchedule = kSchedules[1];
inline constexpr const Schedule& kOpSchedule = kSchedules[2];

// The archive a base name (upper-cased, without extension) names, or null.
const Schedule* find_schedule(std::string_view base_name);

// The archive with this tag, or null.
const Schedule* schedule_for_tag(std::string_view tag);

// Walks every entry of the machine's archive, in index order.
void walk_archive(Machine& m);

}  // namespace pak2bmp

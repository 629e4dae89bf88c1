#pragma once
// What a run did with each picture of an archive, in output order: kept by
// the reporting base of the sinks, so that every account of a run (the
// refusal lines, the listing, a closing summary, a gallery page) comes from
// the one walk of the converter.

#include <cstdint>
#include <string>
#include <vector>

namespace pak2bmp {

enum class Outcome : std::uint8_t {
  written,  // the file is on disk under its name
  listed,   // named by a listing; nothing written
  refused,  // could not be made whole (or the format cannot hold it)
  kept,     // with --no-clobber: a file of that name was there and stays as it was
  not_chosen,  // not named by --only: neither made nor written
};

struct PictureRecord {
  std::string file_name;  // e.g. "ADV01F.BMP", in the chosen format
  int number = 0;
  int entry = 0;
  std::string layout;     // what the entry held, e.g. "composite"
  std::string detail;     // more about it, e.g. "7 rectangles"; often empty
  std::int32_t width = 0;  // 0 x 0 for a refused picture and one not chosen
  std::int32_t height = 0;
  Outcome outcome = Outcome::written;
  std::string reason;  // the worded fault of a refused picture
};

struct ArchiveReport {
  std::string archive;  // the archive's path as the run built it
  std::string tag;      // "ADV", "ETC" or "OP"; empty until a picture was seen
  std::vector<PictureRecord> pictures;
  int warnings = 0;  // refusals and warnings about entries

  int count(Outcome outcome) const {
    int n = 0;
    for (const PictureRecord& p : pictures) n += p.outcome == outcome ? 1 : 0;
    return n;
  }
};

}  // namespace pak2bmp

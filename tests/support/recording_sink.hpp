#pragma once
// Test support: a sink that keeps every picture (size, pixels, palette) and
// every refusal and warning in memory, and an in-memory archive set whose
// index is built from a list of entries.

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "convert/workspace.hpp"
#include "convert/schedule.hpp"
#include "convert/sink.hpp"

namespace pak2bmp {

// Faults in test messages: their kind's number and their wording.
std::ostream& operator<<(std::ostream& os, const Fault& fault);

}  // namespace pak2bmp

namespace pak2bmp::test {

struct SavedPicture {
  std::string name;    // e.g. "ETC00A.BMP"
  int number = 0;
  int entry = 0;
  std::string layout;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;   // width x height, top row first
  std::vector<std::uint8_t> palette;  // 512 bytes of colour words
};

struct SavedRefusal {
  std::string name;
  int number = 0;
  int entry = 0;
  Fault fault;
};

class RecordingSink : public Sink {
 public:
  void countdown(int remaining, int digits) override;
  void save(const Picture& picture, const PictureInfo& info) override;
  void refuse(const Refusal& refusal) override;
  void warn(int entry, const Fault& fault) override;
  bool wanted(std::string_view tag, int number) override;
  void pass_over(const PictureInfo& info) override;

  // When set, only these output numbers are wanted; the others are passed
  // over and their numbers kept in passed_over.
  std::optional<std::set<int>> only;
  std::vector<int> passed_over;

  std::vector<int> countdowns;
  int countdown_digits = 0;
  std::vector<SavedPicture> pictures;
  std::vector<SavedRefusal> refusals;
  std::vector<std::pair<int, Fault>> warnings;
};

// Checks a walk that wanted only some pictures (`chosen.only`) against the
// full walk of the same archive: the same countdown and warnings, exactly
// the full walk's pictures and refusals of the chosen numbers, each picture
// byte for byte, and every other number passed over.
void expect_chosen_as_in_full(const RecordingSink& full, const RecordingSink& chosen);

// An index and an archive holding the given entries for one archive table:
// the archive is their concatenation, entries beyond the list are empty, the
// index has its full size and is 0 outside the table.
struct ArchiveFiles {
  std::vector<std::uint8_t> index;
  std::vector<std::uint8_t> archive;
};
ArchiveFiles archive_files(const Schedule& schedule, const std::vector<std::vector<std::uint8_t>>& entries);

// Makes a workspace whose index holds the given entries for one archive
// table (value number `table_start`, `entries` entries) and whose archive is
// their concatenation in memory. Entries beyond the list are empty. The
// workspace's index_len is the full index size.
void load_archive(Workspace& ws, int table_start, int entry_count,
                  const std::vector<std::vector<std::uint8_t>>& entries);
void load_archive(Workspace& ws, const Schedule& schedule, const std::vector<std::vector<std::uint8_t>>& entries);

// Little-endian writers for building entries by hand.
void put_le16(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value);
void put_le24(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value);
void put_le32(std::vector<std::uint8_t>& v, std::size_t pos, std::uint32_t value);

// Flag-run coding for fixtures: a set bit and a literal for every byte that
// differs from the last literal, a clear bit otherwise, so runs of one value
// cost no stream bytes. Byte 3 of the head, never read, holds `byte3`.
std::vector<std::uint8_t> flagrun_pack(const std::vector<std::uint8_t>& decoded, std::uint8_t byte3 = 0);

}  // namespace pak2bmp::test

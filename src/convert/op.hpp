#pragma once
// The OP schedule: which slots of each entry's directory name pictures, and
// at which size. Every OP picture is an uncompressed image block.

#include <vector>

namespace pak2bmp {

struct OpPicture {
  int position;  // slot position (0 for a whole-entry block)
  int width;
  int height;
  bool whole_entry;  // the entry itself is the block, at byte 0
};

// The pictures entry j gives, in output order, for a directory length
// `dir_len` (0 to 255). Entries whose walk depends on the directory length
// need it; `dir_len` is ignored by the others.
std::vector<OpPicture> op_pictures(int j, int dir_len);

// Whether entry j's walk is bounded by its directory length (byte 0).
bool op_reads_directory_length(int j);

}  // namespace pak2bmp

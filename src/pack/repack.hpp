#pragma once
// The repack: edited pictures back into the archives of a game.
//
//   pak2bmp --repack EDITS -o OUT GAME
//
// GAME holds INDEX.PAK and the three archives (names in any case) and is
// never written to. EDITS holds edited pictures named as the program names
// its output (ADV32B.BMP, etc00a.png). OUT receives the four files, each
// written whole under a temporary name first; it may not be GAME.
//
// Each edit gets one line on standard error: "applied", or "refused" and the
// reason. Nothing is written before every archive was converted again in
// memory and every picture compared with its edit or its original; with
// `dry_run` (--list) nothing is written at all. The design is described in
// docs/repack.md.

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/image_read.hpp"
#include "pack/refusal.hpp"

namespace pak2bmp::pack {

struct RepackRequest {
  std::string edits;  // folder of edited pictures
  std::string out;    // folder the new set is written to
  std::string game;   // folder of the game
  bool dry_run = false;
  bool nearest = false;
};

// Exit status: 0 every edit applied, 2 an edit was refused or warned about,
// 1 a fatal error (said on `err`).
int repack(const RepackRequest& request, std::FILE* err);

// A file name as the program names its pictures: the archive's tag, three
// hexadecimal digits and .BMP or .PNG, in any case.
struct PictureName {
  int archive = -1;  // index into kSchedules
  int number = -1;
};
PictureName parse_picture_name(std::string_view file_name);

}  // namespace pak2bmp::pack

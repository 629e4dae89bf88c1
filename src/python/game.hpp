#pragma once
// The Python module's game, in C++ and without Python: the four files read
// as the repack reads them (cli/game_files.hpp), the pictures converted in
// memory, the conversion into files through the program's own sink
// (FileSink), and the repack through the engine (pack::Repacker) and the
// front's writer of the new set. module.cpp binds it: it turns Python
// values into these and back, raises the exceptions and lets go of the
// interpreter's lock around the calls below that take time.
//
// A Game may be used from several threads at once: what it caches is made
// once, under its lock.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/game_files.hpp"
#include "output/picture_format.hpp"
#include "pack/repack.hpp"

namespace pak2bmp::python {

// A picture of the game as the program converts it, or its refusal.
struct GamePicture {
  bool made = false;
  std::string name;     // "ADV32B": the file name without its extension
  std::string archive;  // "ADV.PAK"
  int number = 0;       // output number within the archive
  int entry = 0;
  std::string layout;   // what the entry held, as the listing says it ("composite")
  std::string detail;   // more about it, often empty ("7 rectangles")
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;              // made: width x height indices, top row first
  std::array<std::uint16_t, kColourWords> words{};  // made: the colour words of its palette
  std::string reason;   // refused: why, as the program's line says it
  std::string line;     // refused: the program's line ("ARCHIVE entry N: NAME.BMP not written: REASON")
};

// Each 5-bit component of a colour word as the program's files show it.
std::array<std::uint8_t, 3> shown_rgb(std::uint16_t word);

// A failure of the system while writing files: the program's fixed message
// ("file create errror.[PATH]") and the reason beside it ("PATH: Permission
// denied"), or a FileProblem's text alone.
struct WriteFailure {
  std::string message;
  std::string reason;
};

// What save() did.
struct SaveOutcome {
  std::vector<std::string> written;         // file names, in the order written (ADV, ETC, OP)
  std::vector<GamePicture> refused;         // pictures not written, with their reasons
  std::vector<std::string> lines;           // every refusal and warning line, as the program prints them
                                            // (here and below without "pak2bmp: " and the newline)
  std::optional<WriteFailure> failure;      // the run ended here; files before it stay written
};

// An edit as the binding hands it in: its name as the caller gave it, and
// either a file or a decoded picture.
struct EditSource {
  std::string name;
  std::optional<std::string> path;  // a BMP or PNG file
  DecodedImage image;               // otherwise: pixels of the kind's size, a palette of at most 256
  pack::EditRefusal failure;        // set when the picture is unusable already (check_indexed)
};

// Why a decoded picture cannot be an edit as the file readers would find it
// in a file: a pixel whose index its palette lacks. None when it can.
pack::EditRefusal check_indexed(const DecodedImage& image);

struct RepackOptions {
  bool nearest = false;
  bool changed_only = false;  // write only the files whose bytes differ from the game's
  bool dry_run = false;       // write nothing
};

// What repack() did.
struct RepackOutcome {
  pack::RepackResult result;         // reports named as the caller named the edits
  std::vector<std::string> written;  // the files now in the output folder
  // Why the repack ended before it wrote: the output folder, or a set that
  // did not convert as the game did.
  std::optional<FileProblem> problem;
  bool set_written = true;  // false: writing the set failed, and `lines` say why
  std::vector<std::string> lines;  // what writing the set said: another process waited for, an earlier set
                                   // completed or replaced, a failure
};

class Game {
 public:
  explicit Game(std::string folder) : folder_(std::move(folder)) {}
  // Reads the game in `folder`; nothing when it cannot, with the text of
  // the reason in `message`.
  static std::unique_ptr<Game> open(const std::string& folder, std::string& message);

  const std::string& folder() const { return folder_; }

  // Every picture of the game, archive by archive in the order a game
  // folder is converted (ADV, ETC, OP), each by output number; refused ones
  // included. Converted at the first call. Memory that runs out throws
  // std::bad_alloc.
  const std::vector<GamePicture>& pictures();
  // The warnings of opening and converting the game as the program prints
  // them (an earlier repack's set completed in the folder, the index, the
  // entries as a whole), without the refusals.
  const std::vector<std::string>& warnings();
  // The picture of `name` ("ETC00A", "etc00a.bmp"); null when the game has
  // none of that name.
  const GamePicture* picture(const std::string& name);

  // Converts every archive into `folder` (made if missing) as the program
  // does a game folder, with `writers` writer threads.
  SaveOutcome save(const std::string& folder, const PictureFormat& format, int writers);

  // Puts `edits` into a copy of the game and, unless a dry run, writes the
  // new set into `out`.
  RepackOutcome repack(std::vector<EditSource> edits, const std::string& out, const RepackOptions& options);

  // The size of the picture `name` names, when the game has it made.
  std::optional<std::pair<std::int32_t, std::int32_t>> size_of(const std::string& name);

 private:
  void convert_all();  // under lock_
  const pack::Repacker& repacker();
  std::string archive_path(std::size_t archive) const;

  std::string folder_;
  GameFiles files_;
  std::mutex lock_;
  bool converted_ = false;
  std::vector<GamePicture> pictures_;
  std::vector<std::string> warnings_;
  std::vector<std::string> opening_;  // what opening said: an earlier repack's set completed
  std::unique_ptr<pack::Repacker> repacker_;
};

}  // namespace pak2bmp::python

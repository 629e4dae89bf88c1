#pragma once
// The repack's engine: edited pictures back into the archives of a game, in
// memory. It opens, lists and writes nothing: the game's files come in as
// bytes, each edit as a name and a way to get its picture, and what comes
// back is the new files' bytes, one typed report per edit and whether the
// new set converted as it must. Who finds and reads the files, prints the
// lines, writes the set and decides the status is the caller: the command
// line's front (cli/repack_run.cpp), or a program that links the library.
//
//   Repacker repacker(game);                  // the game's pictures, converted once
//   RepackResult r = repacker.repack(edits, {.nearest = false});
//   if (!r.diverged) write(r.index, r.archives);
//
// Nothing the result holds is worth writing unless `diverged` is empty: the
// whole new set was converted again and every picture compared with its
// edit or its original. The design is described in docs/repack.md.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/fields.hpp"
#include "imaging/image_read.hpp"
#include "pack/capture.hpp"
#include "pack/refusal.hpp"

namespace pak2bmp::pack {

// The game: INDEX.PAK and the archives in the order of kSchedules, as bytes
// that outlive the Repacker made from them.
struct GameBytes {
  Bytes index;
  std::vector<Bytes> archives;
};

// The most bytes an edit's file may have. An edited picture is at most
// 512 x 512 pixels of 4 bytes, or a sheet of up to 307,200 pixels; a file
// much larger than that is no edit of one.
inline constexpr std::uint64_t kMaxEditFile = std::uint64_t{16} << 20;

// What the source of an edit gave when it was asked for the picture.
struct EditContent {
  // The source could not give it: read_failed (with the system's reason) or
  // file_too_large. Otherwise the picture is `image` when set, and else the
  // BMP or PNG file in `file`, which the imaging readers read.
  EditRefusal failure;
  std::vector<std::uint8_t> file;
  std::optional<DecodedImage> image;
};

// An edit as it is handed in.
struct EditInput {
  // The name its lines give it, which also names its picture as the program
  // names its files, in any case: ADV32B.BMP, etc00a.png. A name that names
  // no picture of the game is passed over.
  std::string name;
  // Set when the caller passes it over itself (a FIFO named like a picture):
  // it is reported as such and is no edit.
  std::optional<PassOver> passed_over;
  // Gives the picture; called at most once, and only for an edit that is
  // not refused before its picture is needed (a picture named twice, or one
  // the game could not make, is refused unread). A file larger than the
  // limit it is given may be refused as file_too_large without reading it
  // all. The edits are loaded one after another, and each file's bytes are
  // dropped once read, so that memory holds one file at a time.
  std::function<EditContent(std::uint64_t max_file_bytes)> load;
};

struct ArchiveModel;  // pack/model.hpp

// Seams for the tests of the safety net, unset in every real run. Each is
// called, when set, on every pass over an archive that has edits to apply
// (the archive's place in kSchedules): `model` with the archive's model
// before the edits are solved, `layout` with the new archive's bytes before
// they are verified. A test makes either wrong and sees the verification
// refuse the edits and keep the game's bytes.
struct RepackSeams {
  std::function<void(std::size_t archive, ArchiveModel& model)> model;
  std::function<void(std::size_t archive, std::vector<std::uint8_t>& archive_bytes)> layout;
};

struct RepackOptions {
  bool nearest = false;  // colours the palette lacks and cannot take take the nearest one
  // Threads that may work at once (reading edits, the archives, encoding,
  // verification: -j of the command line); 1: all in the caller's thread.
  int jobs = 1;
  // Each report keeps the edit's picture as it was read (`EditReport::edit`),
  // for a caller that shows it (the repack page); otherwise it is dropped
  // once the edit is turned into colours.
  bool keep_edits = false;
  RepackSeams seams = {};
};

// What an applied edit changed, as its line says it. Every count is of what
// differs from the game's picture, so that an edit that gives the picture
// back as it was has none (but perhaps `rounded`).
struct EditCounts {
  std::uint64_t pixels = 0;   // pixels changed, those moved to the nearest colour among them
  std::uint64_t words = 0;    // colour words changed
  int copies = 0;             // blocks the picture was given its own copy of
  // Entries rebuilt because no change of their bytes in place gives the
  // picture: its own, or one of a picture it would change otherwise.
  int rebuilt = 0;
  std::uint64_t moved = 0;    // changed pixels that took the nearest colour (--nearest): at most `pixels`
  std::uint64_t rounded = 0;  // colours of the edit rounded to the 5 bits per channel the archive
                              // stores: said in the edit's line, no warning
};

enum class EditOutcome : std::uint8_t { applied, refused, passed_over };

// One edit's report.
struct EditReport {
  std::string name;  // as handed in
  EditOutcome outcome = EditOutcome::refused;
  EditCounts counts;     // applied (and `rounded` for a refused one whose file was read)
  EditRefusal refusal;   // refused; a refusal that names another picture of the archive names
                         // it by its edit's name when it has one, else by the name the program
                         // gives it with this edit's extension
  PassOver passed_over;  // passed_over
  // With RepackOptions::keep_edits: the edit's picture as it was read (its
  // file's indices and palette, or its colours), when it was read whole.
  std::optional<DecodedImage> edit;
  // An applied edit that changes nothing of its picture.
  bool unchanged() const { return outcome == EditOutcome::applied && counts.pixels == 0 && counts.words == 0; }
  // A warning of the run: a file passed over. Colours rounded are no
  // warning: the edit's line says how many.
  bool warned() const { return outcome == EditOutcome::passed_over; }
};

// A new file of the set.
struct NewFile {
  std::vector<std::uint8_t> bytes;
  bool changed = false;  // its bytes differ from the game's
};

struct RepackResult {
  std::vector<EditReport> reports;  // one per edit handed in, in the same order
  // The archive (its place in kSchedules) that, without an edit applied to
  // it, did not convert as the game's did: a fault of the program, after
  // which nothing of the result may be written.
  std::optional<std::size_t> diverged;
  NewFile index;
  std::vector<NewFile> archives;  // in the order of kSchedules
};

class Repacker {
 public:
  // Converts every archive of the game in memory, as a run would: the
  // pictures the edits are compared with. Memory that runs out throws
  // std::bad_alloc.
  // `jobs` threads at most convert the archives side by side.
  // The game's model of each archive is made then too, beside the
  // conversion, for the first repack to take.
  explicit Repacker(GameBytes game, int jobs = 1);
  ~Repacker();
  Repacker(const Repacker&) = delete;
  Repacker& operator=(const Repacker&) = delete;

  // Puts the edits into a copy of the game (the game's bytes are never
  // changed). Each edit is read, turned into the pixel indices and colour
  // words it asks for, solved into storage bytes and laid out, archive by
  // archive; every archive is converted again and compared picture by
  // picture, and an edit that fails is refused and the archive made again
  // without it. Reports in the order of `edits`; may be called again with
  // other edits. Memory that runs out throws std::bad_alloc.
  RepackResult repack(std::vector<EditInput> edits, const RepackOptions& options) const;

  // The game's pictures of the archive at `archive` in kSchedules, by
  // output number.
  const std::vector<PictureValues>& originals(std::size_t archive) const { return originals_[archive]; }

 private:
  // The models made with the game, by archive, once: the first repack takes
  // them all (and lets go of those it needs not); after that none, and a
  // repack makes the models it needs.
  std::vector<std::unique_ptr<ArchiveModel>> take_models() const;

  GameBytes game_;
  std::vector<std::vector<PictureValues>> originals_;  // by archive, by output number
  mutable std::mutex models_lock_;
  mutable std::vector<std::unique_ptr<ArchiveModel>> models_;  // by archive, until taken
};

}  // namespace pak2bmp::pack

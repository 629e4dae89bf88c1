#pragma once
// The repack's files: the game's four files found and read, an edit's file
// read when the engine asks for it, and the new set written as one
// transaction. The command's
// front (cli/repack_run.cpp) and the Python module (python/) both do these
// through here, so that they find, read and write the same files the same
// way and say the same things when they cannot.
//
// Every file goes through the platform layer and the caller's RunEnv
// (env.open_for_reading, env.make_temp, env.seps), as a conversion's do.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.hpp"
#include "pack/repack.hpp"
#include "platform/transaction.hpp"

namespace pak2bmp {

// A file of the game: its name as the game folder has it, and its bytes.
struct GameFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// INDEX.PAK and the archives in the order of kSchedules.
struct GameFiles {
  GameFile index;
  std::vector<GameFile> archives;

  // Views of the bytes, for the engine; they live as long as this.
  pack::GameBytes bytes() const;
};

// Why a file of the game or of the new set could not be had, or why the new
// set may not be written, as a value; describe() words it.
enum class FileProblemKind : std::uint8_t {
  not_found,       // `path`: no file of the name in any case
  ambiguous,       // `path`: several files match `name` without regard to case: `names`
  unreadable,      // `path`: it could not be opened or read: `reason`
  out_is_game,     // `path`, the output folder, is the game folder
  out_not_folder,  // `path`, the output folder, is something else
  folder_unmade,   // `path`, the output folder, cannot be made: `reason`
  diverged,        // `path`, an archive of the new set, does not convert as the game's did
};

struct FileProblem {
  FileProblemKind kind = FileProblemKind::not_found;
  std::string path;
  std::string name;                // the name looked for
  std::vector<std::string> names;  // the files that match it
  std::string reason;
};

// The text of a problem, as it follows "pak2bmp: " on its line.
std::string describe(const FileProblem& problem);

// Finds INDEX.PAK and each archive in `folder` (names in any case) and
// reads each whole into `into`. Stops at the first that cannot be had.
std::optional<FileProblem> load_game(const std::string& folder, GameFiles& into, RunEnv& env);

// An edit's file, read when the engine asks for it: its bytes, or why they
// cannot be had (a failure to open or read it, or more bytes than `limit`).
pack::EditContent read_edit(const std::string& path, std::uint64_t limit, RunEnv& env);

// The output folder `out` before anything is read: it may not be the game
// folder, nor anything but a folder when it exists.
std::optional<FileProblem> check_output_folder(const std::string& out, const std::string& game);

// The problem of a result that may not be written: an archive that, without
// an edit applied to it, did not convert as the game's did.
std::optional<FileProblem> divergence(const pack::RepackResult& result);

// A set that an earlier repack did not finish putting into `folder` (the
// game's) is finished, as a run that reads the folder finishes it
// (platform::finish_publication); returns the line that says what became
// of it ("pak2bmp: ...\n"), or nothing when there was none.
std::string finish_earlier_set(const std::string& folder, RunEnv& env);

// The files of the new set, each under the name it has in the game: every
// archive and the index (the index last), or with `changed_only` only
// those whose bytes differ from the game's. Views of `result`'s bytes.
std::vector<platform::SetFile> set_files(const GameFiles& game, const pack::RepackResult& result, bool changed_only);

// Makes `out` with its missing parents and puts `files` into it as one
// transaction (platform::publish_set); nothing at all when there are none.
// The files now in `out` are added to `written`. `say` is given each line
// the writing has to say ("pak2bmp: ...\n": another process waited for, an
// earlier set completed or replaced, and why it failed) as it comes.
// Returns whether the set was written.
bool write_set(const std::string& out, std::span<const platform::SetFile> files, RunEnv& env,
               const std::function<void(std::string_view line)>& say, std::vector<std::string>& written);

}  // namespace pak2bmp

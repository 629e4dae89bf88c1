#include "cli/repack_run.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cli/paths.hpp"
#include "convert/schedule.hpp"
#include "output/names.hpp"
#include "pack/repack.hpp"
#include "pack/wording.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folder.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

namespace {

constexpr std::string_view kIndexName = "INDEX.PAK";

// The front's lines, all on standard error. What cannot be written there
// cannot be said anywhere, and is dropped.
void say(RunEnv& env, std::string_view text) { platform::write_text(env.err, text); }

int fatal(RunEnv& env, const std::string& text) {
  say(env, "pak2bmp: " + text + "\n");
  return kExitFatal;
}

// What the repack was asked to do, its paths as the user gave them.
struct Request {
  std::string edits;
  std::string out;
  std::string game;
};

// A file of the game: its name as the game folder has it, and its bytes.
struct GameFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Finds `name` in the game folder in any case and reads it whole. False
// after the fatal line: not found, several files of that name, or a failure
// to open or read it with the system's reason.
bool load_game_file(const Request& request, std::string_view name, GameFile& into, RunEnv& env) {
  const std::string dir = join_dir(request.game, env.seps);
  const std::vector<std::string> found = platform::find_ignoring_case(request.game, name);
  if (found.size() != 1) {
    std::string why = "not found";
    if (found.size() > 1) {
      why = "several files are named " + std::string(name) + " without regard to case:";
      for (const std::string& f : found) why += " " + f;
    }
    fatal(env, dir + std::string(name) + ": " + why);
    return false;
  }
  into.name = found.front();
  const std::string path = dir + into.name;
  platform::Failure failure;
  const platform::File f = env.open_for_reading(path, nullptr, &failure);
  if (!f) {
    fatal(env, path + ": cannot be read: " + platform::reason(failure));
    return false;
  }
  int error = 0;
  if (platform::read_whole(f.get(), std::numeric_limits<std::uint64_t>::max(), into.bytes, error) !=
      platform::WholeRead::read) {
    fatal(env, path + ": cannot be read: " + platform::reason(error));
    return false;
  }
  return true;
}

// Reads an edit's file when the engine asks for it: its bytes, or why they
// cannot be had (a failure to open or read it, or more bytes than `limit`).
pack::EditContent read_edit(const std::string& path, std::uint64_t limit, RunEnv& env) {
  pack::EditContent content;
  platform::Failure failure;
  const platform::File f = env.open_for_reading(path, nullptr, &failure);
  if (!f) {
    content.failure = pack::refusal(pack::RefusalKind::read_failed);
    content.failure.failure = failure;
    return content;
  }
  int error = 0;
  switch (platform::read_whole(f.get(), limit, content.file, error)) {
    case platform::WholeRead::read: break;
    case platform::WholeRead::too_large:
      content.failure = pack::refusal(pack::RefusalKind::file_too_large);
      content.failure.limit = limit;
      break;
    case platform::WholeRead::failed:
      content.failure = pack::refusal(pack::RefusalKind::read_failed);
      content.failure.failure.error = error;
      break;
  }
  return content;
}

// The edits: every name of EDITS in byte order. A regular file is an edit
// (the engine passes over one whose name names no picture of the game); a
// name like a picture's that holds something else (a folder, a FIFO, a link
// to nothing) is handed in as passed over, with what it holds; any other
// name, and the program's own gallery page, is left out without a word.
std::vector<pack::EditInput> list_edits(const Request& request, const std::vector<platform::FolderEntry>& entries,
                                        RunEnv& env) {
  const std::string dir = join_dir(request.edits, env.seps);
  std::vector<pack::EditInput> edits;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name == kGalleryName) continue;
    pack::EditInput input;
    input.name = entry.name;
    if (entry.status.type == platform::FileType::regular) {
      input.load = [path = dir + entry.name, &env](std::uint64_t limit) { return read_edit(path, limit, env); };
    } else if (parse_picture_name(entry.name)) {
      input.passed_over = pack::PassOver{pack::PassKind::not_a_file, entry.status};
    } else {
      continue;
    }
    edits.push_back(std::move(input));
  }
  return edits;
}

// "N applied, M refused, W warnings".
std::string summary(int applied, int refused, int warnings) {
  return "pak2bmp: repack: " + std::to_string(applied) + " applied, " + std::to_string(refused) + " refused, " +
         std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
}

int repack(const Request& request, bool dry_run, bool nearest, int jobs, RunEnv& env) {
  // The folders, before anything is read.
  if (!platform::is_folder(request.game)) return fatal(env, request.game + ": not a folder (the game to repack)");
  if (!platform::is_folder(request.edits)) return fatal(env, request.edits + ": not a folder (the edited pictures)");
  if (platform::file_status(request.out).type != platform::FileType::unknown) {
    if (platform::same_file(request.out, request.game)) {
      return fatal(env, request.out + ": the output folder is the game folder; the game is never written to, so "
                                      "name another folder");
    }
    if (!platform::is_folder(request.out)) return fatal(env, request.out + ": not a folder");
  }

  // The game, read whole, and what converting it gives.
  GameFile index;
  std::vector<GameFile> archives(kSchedules.size());
  if (!load_game_file(request, kIndexName, index, env)) return kExitFatal;
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    if (!load_game_file(request, kSchedules[a].file_name, archives[a], env)) return kExitFatal;
  }
  pack::GameBytes game{index.bytes, {}};
  for (const GameFile& a : archives) game.archives.emplace_back(a.bytes);
  const pack::Repacker repacker(game, jobs);

  // The edits, by file name.
  std::vector<platform::FolderEntry> entries;
  int error = 0;
  if (!platform::list_folder(request.edits, entries, error)) {
    return fatal(env, request.edits + ": cannot be listed: " + platform::reason(error));
  }
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& x, const platform::FolderEntry& y) { return x.name < y.name; });
  const pack::RepackResult result = repacker.repack(list_edits(request, entries, env), {nearest, jobs});

  // The files passed over first, then the verdict on the set, then one line
  // per edit in file name order.
  int applied = 0, refused = 0, warnings = 0;
  for (const pack::EditReport& r : result.reports) {
    if (r.outcome != pack::EditOutcome::passed_over) continue;
    say(env, "pak2bmp: " + r.name + ": " + pack::describe(r) + "\n");
    ++warnings;
  }
  if (result.diverged) {
    return fatal(env, std::string(kSchedules[*result.diverged].file_name) +
                          ": the repacked set does not convert as the game did; nothing was written");
  }
  for (const pack::EditReport& r : result.reports) {
    if (r.outcome == pack::EditOutcome::passed_over) continue;
    if (r.counts.rounded > 0) {
      say(env, "pak2bmp: " + r.name + ": " + pack::rounding_warning(r.counts.rounded) + "\n");
      ++warnings;
    }
    say(env, "pak2bmp: " + r.name + ": " + pack::describe(r) + "\n");
    ++(r.outcome == pack::EditOutcome::applied ? applied : refused);
  }
  const int status = refused + warnings > 0 ? kExitWarned : kExitOk;
  if (dry_run) {
    say(env, summary(applied, refused, warnings) + "; nothing written (--list)\n");
    return status;
  }

  // The four files, each whole or not at all.
  std::string unmade;
  if (!platform::make_folders(request.out, unmade)) {
    return fatal(env, request.out + ": the output folder cannot be made: " + unmade);
  }
  const platform::Folder folder = platform::Folder::open(join_dir(request.out, env.seps));
  std::vector<platform::FileToWrite> files;
  for (std::size_t a = 0; a < kSchedules.size(); ++a) files.push_back({archives[a].name, result.archives[a].bytes});
  files.push_back({index.name, result.index.bytes});
  const std::size_t failed = platform::write_files(folder, files, env.make_temp, error);
  if (failed < files.size()) {
    return fatal(env, join_dir(request.out, env.seps) + files[failed].name + ": cannot be written: " +
                          platform::reason(error));
  }
  say(env, summary(applied, refused, warnings) + "; written to " + request.out + "\n");
  return status;
}

}  // namespace

int run_repack(const Options& opts, RunEnv& env) {
  try {
    return repack({*opts.repack, *opts.output_dir, opts.archives.front()}, opts.list, opts.nearest,
                  opts.jobs > 0 ? opts.jobs : default_jobs(), env);
  } catch (const std::bad_alloc&) {
    say(env, "pak2bmp: there is not enough memory for the repack\n");
  } catch (const std::exception& e) {
    say(env, "pak2bmp: the repack failed: ");
    say(env, e.what());
    say(env, "\n");
  }
  return kExitFatal;
}

}  // namespace pak2bmp

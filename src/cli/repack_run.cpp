#include "cli/repack_run.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "cli/game_files.hpp"
#include "cli/paths.hpp"
#include "output/names.hpp"
#include "pack/repack.hpp"
#include "pack/wording.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

namespace {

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

int repack(const Request& request, bool dry_run, bool nearest, RunEnv& env) {
  // The folders, before anything is read.
  if (!platform::is_folder(request.game)) return fatal(env, request.game + ": not a folder (the game to repack)");
  if (!platform::is_folder(request.edits)) return fatal(env, request.edits + ": not a folder (the edited pictures)");
  if (const auto problem = check_output_folder(request.out, request.game)) return fatal(env, describe(*problem));

  // The game, read whole, and what converting it gives; a set an earlier
  // repack did not finish putting there is finished first.
  say(env, finish_earlier_set(request.game, env));
  GameFiles game;
  if (const auto problem = load_game(request.game, game, env)) return fatal(env, describe(*problem));
  const pack::Repacker repacker(game.bytes());

  // The edits, by file name.
  std::vector<platform::FolderEntry> entries;
  int error = 0;
  if (!platform::list_folder(request.edits, entries, error)) {
    return fatal(env, request.edits + ": cannot be listed: " + platform::reason(error));
  }
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& x, const platform::FolderEntry& y) { return x.name < y.name; });
  const pack::RepackResult result = repacker.repack(list_edits(request, entries, env), {nearest});

  // The files passed over first, then the verdict on the set, then one line
  // per edit in file name order.
  int applied = 0, refused = 0, warnings = 0;
  for (const pack::EditReport& r : result.reports) {
    if (r.outcome != pack::EditOutcome::passed_over) continue;
    say(env, "pak2bmp: " + r.name + ": " + pack::describe(r) + "\n");
    ++warnings;
  }
  if (const auto problem = divergence(result)) return fatal(env, describe(*problem));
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

  // The four files as one set: OUT holds the earlier set or this one, never
  // a mixture, whatever stops the run (docs/repack.md).
  std::vector<std::string> written;
  if (!write_set(request.out, game, result, false, env, [&](std::string_view line) { say(env, line); }, written)) {
    return kExitFatal;
  }
  say(env, summary(applied, refused, warnings) + "; written to " + request.out + "\n");
  return status;
}

}  // namespace

int run_repack(const Options& opts, RunEnv& env) {
  try {
    return repack({*opts.repack, *opts.output_dir, opts.archives.front()}, opts.list, opts.nearest, env);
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

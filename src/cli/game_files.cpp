/*
 * Loads a game's index and archives from its folder, reads edit files, and publishes a repacked
 * set into an output folder. Archives keep the order of kSchedules throughout, so one number picks
 * the schedule, the loaded file and its repacked result. Most problems come back as a FileProblem,
 * which describe turns into text, and an empty optional means success; read_edit instead puts its
 * refusal in the content it returns. load_game has to succeed before set_files, which takes the
 * file names from what was loaded, and write_set then publishes that list.
 */
#include "cli/game_files.hpp"

#include <limits>

#include "cli/paths.hpp"
#include "cli/publication.hpp"
#include "convert/schedule.hpp"
#include "platform/platform.hpp"
#include "platform/transaction.hpp"

namespace pak2bmp {

namespace {

constexpr std::string_view kIndexName = "INDEX.PAK";

FileProblem problem(FileProblemKind kind, std::string path, std::string reason = {}) {
  FileProblem p;
  p.kind = kind;
  p.path = std::move(path);
  p.reason = std::move(reason);
  return p;
}

// Finds `name` in the game folder in any case and reads it whole.
std::optional<FileProblem> load_game_file(const std::string& folder, std::string_view name, GameFile& into,
                                          RunEnv& env) {
  const std::string dir = join_dir(folder, env.seps);
  const std::vector<std::string> found = platform::find_ignoring_case(folder, name);
  // Exactly one match is accepted: where INDEX.PAK and index.pak both exist, choosing either would
  // be a guess, so all the matches go into the problem for describe to list.
  if (found.size() != 1) {
    FileProblem p = problem(found.empty() ? FileProblemKind::not_found : FileProblemKind::ambiguous,
                            dir + std::string(name));
    p.name = std::string(name);
    p.names = found;
    return p;
  }
  // Keeps the spelling found in the folder; set_files gives the repacked file the same one.
  into.name = found.front();
  const std::string path = dir + into.name;
  platform::Failure failure;
  const platform::File f = env.open_for_reading(path, nullptr, &failure);
  if (!f) return problem(FileProblemKind::unreadable, path, platform::reason(failure));
  int error = 0;
  // The limit is the largest 64-bit value, so no practical size is refused here, and any result
  // but a full read counts as unreadable.
  if (platform::read_whole(f.get(), std::numeric_limits<std::uint64_t>::max(), into.bytes, error) !=
      platform::WholeRead::read) {
    return problem(FileProblemKind::unreadable, path, platform::reason(error));
  }
  return std::nullopt;
}

}  // namespace

pack::GameBytes GameFiles::bytes() const {
  pack::GameBytes game{index.bytes, {}};
  for (const GameFile& a : archives) game.archives.emplace_back(a.bytes);
  return game;
}

std::string describe(const FileProblem& p) {
  switch (p.kind) {
    case FileProblemKind::not_found: return p.path + ": not found";
    case FileProblemKind::ambiguous: {
      std::string text = p.path + ": several files are named " + p.name + " without regard to case:";
      for (const std::string& f : p.names) text += " " + f;
      return text;
    }
    case FileProblemKind::unreadable: return p.path + ": cannot be read: " + p.reason;
    case FileProblemKind::out_is_game:
      return p.path + ": the output folder is the game folder; the game is never written to, so name another folder";
    case FileProblemKind::out_not_folder: return p.path + ": not a folder";
    case FileProblemKind::folder_unmade: return p.path + ": the output folder cannot be made: " + p.reason;
    case FileProblemKind::diverged:
      return p.path + ": the repacked set does not convert as the game did; nothing was written";
  }
  return p.path;
}

std::optional<FileProblem> load_game(const std::string& folder, GameFiles& into, RunEnv& env) {
  if (auto p = load_game_file(folder, kIndexName, into.index, env)) return p;
  // Makes one empty entry for each schedule before loading, so that each archive lands at its
  // schedule's index. A failure part way returns at once and leaves the earlier entries filled.
  into.archives.assign(kSchedules.size(), {});
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    if (auto p = load_game_file(folder, kSchedules[a].file_name, into.archives[a], env)) return p;
  }
  return std::nullopt;
}

pack::EditContent read_edit(const std::string& path, std::uint64_t limit, RunEnv& env) {
  pack::EditContent content;
  platform::Failure failure;
  const platform::File f = env.open_for_reading(path, nullptr, &failure);
  if (!f) {
    content.failure = pack::refusal(pack::RefusalKind::read_failed);
    // A failed open passes on the whole platform failure, while a failed read below has only an
    // error number to store.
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

std::optional<FileProblem> check_output_folder(const std::string& out, const std::string& game) {
  // A path of unknown type passes, since write_set makes the folders later and reports it if that
  // fails.
  if (platform::file_status(out).type == platform::FileType::unknown) return std::nullopt;
  if (platform::same_file(out, game)) return problem(FileProblemKind::out_is_game, out);
  if (!platform::is_folder(out)) return problem(FileProblemKind::out_not_folder, out);
  return std::nullopt;
}

std::optional<FileProblem> divergence(const pack::RepackResult& result) {
  if (!result.diverged) return std::nullopt;
  // diverged holds an index into kSchedules, so the problem names the archive as the schedule
  // spells it, not as the folder does.
  return problem(FileProblemKind::diverged, std::string(kSchedules[*result.diverged].file_name));
}

std::string finish_earlier_set(const std::string& folder, RunEnv& env) {
  return recovery_line(platform::finish_publication(folder), folder, env.seps, AfterUnfinished::reading);
}

// Pairs names from the loaded game with bytes from the result, archives first and the index last.
// With changed_only, a repack that altered just archive 1 and the index gives two entries in that
// order; one that altered nothing gives an empty list.
std::vector<platform::SetFile> set_files(const GameFiles& game, const pack::RepackResult& result, bool changed_only) {
  std::vector<platform::SetFile> files;
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    if (!changed_only || result.archives[a].changed) files.push_back({game.archives[a].name, result.archives[a].bytes});
  }
  if (!changed_only || result.index.changed) files.push_back({game.index.name, result.index.bytes});
  return files;
}

bool write_set(const std::string& out, std::span<const platform::SetFile> files, RunEnv& env,
               const std::function<void(std::string_view line)>& say, std::vector<std::string>& written) {
  // Nothing to publish counts as success, and the output folder is not even made.
  if (files.empty()) return true;
  std::string unmade;
  if (!platform::make_folders(out, unmade)) {
    say("pak2bmp: " + describe(problem(FileProblemKind::folder_unmade, out, unmade)) + "\n");
    return false;
  }
  platform::PublishOptions options;
  options.make_temp = env.make_temp;
  options.waiting = [&](unsigned long pid) { say(waiting_line(pid, out, env.seps)); };
  const platform::PublishResult published = platform::publish_set(out, files, options);
  if (const std::string lines = publish_lines(published, out, env.seps); !lines.empty()) say(lines);
  // Added before success is looked at, so the caller also learns of files replaced by a
  // publication that then failed; entries already in written stay.
  written.insert(written.end(), published.replaced.begin(), published.replaced.end());
  return published.ok();
}

}  // namespace pak2bmp

#include "cli/repack_run.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/game_files.hpp"
#include "cli/paths.hpp"
#include "cli/repack_page.hpp"
#include "convert/schedule.hpp"
#include "output/choice.hpp"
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

// What the repack was asked to do beyond its folders.
struct Choices {
  bool dry_run = false;       // --list
  bool nearest = false;       // --nearest
  bool quiet = false;         // -q: only refusals, warnings and the summary
  bool no_clobber = false;    // -n: a file of the set that exists in OUT ends the run
  bool changed_only = false;  // --changed-only: only the files that differ from the game's
  bool gallery = false;       // --gallery: repack.html
  PictureFormat format;       // of the page's pictures
  int threads = 1;            // -j
  std::vector<std::string> only;  // --only
};

// The edits: every name of EDITS in byte order. A regular file is an edit
// (the engine passes over one whose name names no picture of the game); a
// name like a picture's that holds something else (a folder, a FIFO, a link
// to nothing) is handed in as passed over, with what it holds; any other
// name, and the program's own gallery page, is left out without a word.
// With --only, a name that no pattern chooses is left out too, and named in
// `not_chosen` when it names a picture.
std::vector<pack::EditInput> list_edits(const Request& request, const std::vector<platform::FolderEntry>& entries,
                                        PictureChoice* choice, std::vector<std::string>& not_chosen, RunEnv& env) {
  const std::string dir = join_dir(request.edits, env.seps);
  std::vector<pack::EditInput> edits;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name == kGalleryName) continue;
    const bool picture = parse_picture_name(entry.name).has_value();
    if (entry.status.type != platform::FileType::regular && !picture) continue;
    if (choice != nullptr && !choice->chosen(entry.name)) {
      if (picture) not_chosen.push_back(entry.name);
      continue;
    }
    pack::EditInput input;
    input.name = entry.name;
    if (entry.status.type == platform::FileType::regular) {
      input.load = [path = dir + entry.name, &env](std::uint64_t limit) { return read_edit(path, limit, env); };
    } else {
      pack::PassOver over;
      over.kind = pack::PassKind::not_a_file;
      over.status = entry.status;
      input.passed_over.emplace(over);
    }
    edits.push_back(std::move(input));
  }
  return edits;
}

// What the lines said, for the summary.
struct Tally {
  int applied = 0, unchanged = 0, refused = 0, not_chosen = 0, warnings = 0;
};

// "N applied, U unchanged, R refused[, C passed over (--only)], W warnings".
std::string summary(const Tally& t) {
  std::string s = "pak2bmp: repack: " + std::to_string(t.applied) + " applied, " + std::to_string(t.unchanged) +
                  " unchanged, " + std::to_string(t.refused) + " refused, ";
  if (t.not_chosen > 0) s += std::to_string(t.not_chosen) + " passed over (--only), ";
  return s + std::to_string(t.warnings) + (t.warnings == 1 ? " warning" : " warnings");
}

// "OP.PAK", "OP.PAK and INDEX.PAK", "ADV.PAK, OP.PAK and INDEX.PAK".
std::string names_of(std::span<const platform::SetFile> files) {
  std::string s;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) s += i + 1 == files.size() ? " and " : ", ";
    s += files[i].name;
  }
  return s;
}

// The pictures of the new set that the page shows: each archive that
// changed and has an edit on the page, converted from the bytes OUT
// receives; an archive that did not change gives the game's pictures.
std::vector<std::vector<pack::PictureValues>> new_pictures(const pack::RepackResult& result,
                                                           const std::vector<bool>& wanted) {
  std::vector<std::vector<pack::PictureValues>> pictures(kSchedules.size());
  for (std::size_t a = 0; a < kSchedules.size(); ++a) {
    if (!wanted[a] || !result.archives[a].changed) continue;
    pack::CaptureSink capture;
    pack::convert_in_memory(kSchedules[a], result.index.bytes, result.archives[a].bytes, capture);
    pictures[a] = std::move(capture.pictures);
  }
  return pictures;
}

// repack.html: every edit handed in (the files passed over are not edits)
// in file name order, with its line as the run said it.
std::string page_of(const pack::Repacker& repacker, const pack::RepackResult& result, const Request& request,
                    const std::string& summary_line, const PictureFormat& format) {
  std::vector<bool> wanted(kSchedules.size(), false);
  for (const pack::EditReport& r : result.reports) {
    if (const auto p = parse_picture_name(r.name); p && r.outcome != pack::EditOutcome::passed_over) {
      wanted[p->archive] = true;
    }
  }
  const std::vector<std::vector<pack::PictureValues>> converted = new_pictures(result, wanted);
  std::vector<RepackPageEdit> edits;
  for (const pack::EditReport& r : result.reports) {
    if (r.outcome == pack::EditOutcome::passed_over) continue;
    const std::optional<PictureName> p = parse_picture_name(r.name);
    if (!p) continue;
    RepackPageEdit e;
    e.name = r.name;
    e.line = pack::describe(r);
    e.outcome = r.outcome == pack::EditOutcome::refused ? RepackPageOutcome::refused
                : r.unchanged()                         ? RepackPageOutcome::unchanged
                                                        : RepackPageOutcome::applied;
    const std::vector<pack::PictureValues>& game = repacker.originals(p->archive);
    const auto number = static_cast<std::size_t>(p->number);
    if (number < game.size()) {
      e.game = &game[number];
      e.where = output_name(kSchedules[p->archive].tag, p->number) + ", entry " + std::to_string(game[number].entry) +
                " of " + std::string(kSchedules[p->archive].file_name);
      const std::vector<pack::PictureValues>& now = converted[p->archive].empty() ? game : converted[p->archive];
      if (number < now.size()) e.out = &now[number];
    }
    if (r.edit) e.edit = &*r.edit;
    if (r.outcome == pack::EditOutcome::refused) e.failed = r.refusal.pixels;
    edits.push_back(std::move(e));
  }
  return repack_page(edits, request.out, summary_line, format);
}

int repack(const Request& request, const Choices& choices, RunEnv& env) {
  // The folders, before anything is read.
  if (!platform::is_folder(request.game)) return fatal(env, request.game + ": not a folder (the game to repack)");
  if (!platform::is_folder(request.edits)) return fatal(env, request.edits + ": not a folder (the edited pictures)");
  if (const auto problem = check_output_folder(request.out, request.game)) return fatal(env, describe(*problem));

  // The game, read whole, and what converting it gives; a set an earlier
  // repack did not finish putting there is finished first.
  say(env, finish_earlier_set(request.game, env));
  GameFiles game;
  if (const auto problem = load_game(request.game, game, env)) return fatal(env, describe(*problem));
  const pack::Repacker repacker(game.bytes(), choices.threads);

  // The edits, by file name; with --only, those it chooses.
  std::vector<platform::FolderEntry> entries;
  int error = 0;
  if (!platform::list_folder(request.edits, entries, error)) {
    return fatal(env, request.edits + ": cannot be listed: " + platform::reason(error));
  }
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& x, const platform::FolderEntry& y) { return x.name < y.name; });
  std::optional<PictureChoice> choice;
  if (!choices.only.empty()) choice.emplace(choices.only);
  std::vector<std::string> not_chosen;
  pack::RepackOptions options;
  options.nearest = choices.nearest;
  options.jobs = choices.threads;
  options.keep_edits = choices.gallery;
  const pack::RepackResult result =
      repacker.repack(list_edits(request, entries, choice ? &*choice : nullptr, not_chosen, env), options);

  // The files passed over first, in file name order (those --only did not
  // choose among them, which -q leaves out), then the verdict on the set,
  // then one line per edit in file name order (with -q, the refusals only).
  Tally tally;
  tally.not_chosen = static_cast<int>(not_chosen.size());
  std::vector<std::pair<std::string, std::string>> passed;  // name, line
  for (const pack::EditReport& r : result.reports) {
    if (r.outcome != pack::EditOutcome::passed_over) continue;
    passed.emplace_back(r.name, "pak2bmp: " + r.name + ": " + pack::describe(r) + "\n");
    ++tally.warnings;
  }
  if (!choices.quiet) {
    for (const std::string& name : not_chosen) {
      passed.emplace_back(name, "pak2bmp: " + name + ": passed over (not chosen by --only)\n");
    }
  }
  std::stable_sort(passed.begin(), passed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [name, line] : passed) say(env, line);
  if (const auto problem = divergence(result)) return fatal(env, describe(*problem));
  for (const pack::EditReport& r : result.reports) {
    if (r.outcome == pack::EditOutcome::passed_over) continue;
    const bool refused = r.outcome == pack::EditOutcome::refused;
    if (!choices.quiet || refused) say(env, "pak2bmp: " + r.name + ": " + pack::describe(r) + "\n");
    ++(refused ? tally.refused : r.unchanged() ? tally.unchanged : tally.applied);
  }
  // A pattern of --only that chose no file of EDITS: said as a conversion
  // says one that chose no picture.
  if (choice) {
    for (const PictureChoice::Unmatched& u : choice->unmatched()) {
      say(env, "pak2bmp: --only " + u.pattern + ": no edit matched\n");
      ++tally.warnings;
    }
  }
  const int status = tally.refused + tally.warnings > 0 ? kExitWarned : kExitOk;

  // The files of the set: the archives first and the index last, or with
  // --changed-only those that differ from the game's; then the page.
  std::vector<platform::SetFile> files = set_files(game, result, choices.changed_only);
  const std::size_t in_set = files.size();
  std::string page;
  // The summary as the page says it: what the run's last line says before
  // where the set went.
  const std::string counts = summary(tally);
  if (choices.gallery) {
    page = page_of(repacker, result, request, counts.substr(std::string_view("pak2bmp: repack: ").size()),
                   choices.format);
    files.push_back({std::string(kRepackPageName), Bytes(reinterpret_cast<const std::uint8_t*>(page.data()), page.size())});
  }
  const std::string out_dir = join_dir(request.out, env.seps);

  // -n: a file of the set in the way ends the run before anything is
  // written, a dry run as a real one.
  if (choices.no_clobber) {
    std::vector<std::string> in_the_way;
    for (const platform::SetFile& f : files) {
      if (platform::file_status(out_dir + f.name).type != platform::FileType::unknown) in_the_way.push_back(f.name);
    }
    if (!in_the_way.empty()) {
      std::string also;
      if (in_the_way.size() > 1) {
        also = " (and " + std::to_string(in_the_way.size() - 1) +
               (in_the_way.size() == 2 ? " other file of the set)" : " other files of the set)");
      }
      return fatal(env, out_dir + in_the_way.front() + ": exists" + also +
                            ", and --no-clobber never replaces a file; nothing was written");
    }
  }

  // What the set's files are, as the summary ends.
  std::string what;
  if (choices.changed_only) {
    const std::span<const platform::SetFile> set(files.data(), in_set);
    what = set.empty() ? "no file differs from the game's" : names_of(set);
  }
  if (choices.dry_run) {
    std::string line = counts + "; nothing written (--list)";
    if (choices.changed_only) line += "; --changed-only would write " + (in_set == 0 ? std::string("none: ") : "") + what;
    say(env, line + "\n");
    return status;
  }
  if (files.empty()) {
    say(env, counts + "; nothing written: " + what + " (--changed-only)\n");
    return status;
  }

  // The set as one transaction: OUT holds the earlier set or this one,
  // never a mixture, whatever stops the run (docs/repack.md).
  std::vector<std::string> written;
  if (!write_set(request.out, files, env, [&](std::string_view text) { say(env, text); }, written)) return kExitFatal;
  std::string line = counts + "; ";
  if (choices.changed_only) {
    line += in_set == 0 ? "no file of the set written: " + what : what + " written to " + request.out;
    line += " (--changed-only)";
  } else {
    line += "written to " + request.out;
  }
  if (choices.gallery) line += "; the repack page is " + out_dir + std::string(kRepackPageName);
  say(env, line + "\n");
  return status;
}

}  // namespace

int run_repack(const Options& opts, RunEnv& env) {
  Choices choices;
  choices.dry_run = opts.list;
  choices.nearest = opts.nearest;
  choices.quiet = opts.quiet;
  choices.no_clobber = opts.no_clobber;
  choices.changed_only = opts.changed_only;
  choices.gallery = opts.gallery;
  choices.format = opts.format;
  choices.threads = opts.jobs != 0 ? opts.jobs : default_jobs();
  choices.only = opts.only;
  try {
    return repack({*opts.repack, *opts.output_dir, opts.archives.front()}, choices, env);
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

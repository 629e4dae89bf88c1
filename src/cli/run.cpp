#include "cli/run.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "base/text.hpp"
#include "cli/options.hpp"
#include "cli/paths.hpp"
#include "cli/publication.hpp"
#include "cli/repack_run.hpp"
#include "convert/ahead.hpp"
#include "convert/drawing.hpp"
#include "convert/index.hpp"
#include "convert/schedule.hpp"
#include "imaging/png.hpp"
#include "output/choice.hpp"
#include "output/file_sink.hpp"
#include "output/gallery.hpp"
#include "output/picture_file.hpp"
#include "output/list_sink.hpp"
#include "output/summary.hpp"
#include "output/wording.hpp"
#include "platform/file_archive.hpp"
#include "platform/platform.hpp"
#include "platform/transaction.hpp"

namespace pak2bmp {

RunEnv platform_env() {
  RunEnv env;
  env.seps = platform::separators();
  env.choose_archive = platform::choose_archive;
  env.open_for_reading = [](const std::string& path, std::string* note, platform::Failure* why) {
    return platform::open_for_reading(path, note, why);
  };
  env.make_workspace = [] { return std::make_unique<Workspace>(); };
  env.memory_message = platform::memory_message();
  return env;
}

namespace {

// The run's own messages on standard output, each printed in this one place.
constexpr std::string_view kCompleted = "\ncompleted!\n";
constexpr std::string_view kCannotConvert = "This file cannot convert.\n";

// Console text, through the platform's one writer. What cannot be written
// to standard error cannot be said anywhere, and is dropped.
void say_err(RunEnv& env, std::string_view text) { platform::write_text(env.err, text); }

// Standard output: the first failure is kept, and nothing more is written
// after it; the run says it once, at its end. False once it has failed.
bool say_out(RunEnv& env, std::string_view text, bool flush = false) {
  if (env.out_error != 0) return false;
  if (platform::write_text(env.out, text, flush)) return true;
  env.out_error = errno != 0 ? errno : EIO;
  return false;
}

void print_note(RunEnv& env, const std::string& note) {
  if (!note.empty()) say_err(env, "pak2bmp: " + note + "\n");
}

// The line beside a fatal message that says what the system said.
void say_reason(RunEnv& env, const std::string& reason) {
  if (!reason.empty()) say_err(env, "pak2bmp: " + reason + "\n");
}

// The memory message and its reason, written without allocating anything.
int out_of_memory(RunEnv& env) {
  say_out(env, env.memory_message, true);
  say_err(env, "pak2bmp: ");
  say_err(env, std::strerror(ENOMEM));
  say_err(env, "\n");
  return kExitFatal;
}

// The index ('.') or the archive ('!') could not be opened: the note on
// several candidates, the open message naming the path as built, and the
// reason. `unknown_argument`, when not empty, is the argument the user gave
// for the archive, of which nothing exists: the reason line names it, the
// mistake, in place of the index or archive path built from it.
int open_failed(const std::string& path, char mark, const std::string& note, const platform::Failure& why,
                RunEnv& env, const std::string& unknown_argument = {}) {
  print_note(env, note);
  say_out(env, format_text("file open error%c[%s]\n", mark, path.c_str()), true);
  if (!unknown_argument.empty()) {
    say_err(env, "pak2bmp: " + unknown_argument + ": No such file or folder\n");
  } else if (!why.ambiguous) {
    say_reason(env, path + ": " + platform::reason(why));
  }
  return kExitFatal;
}

platform::File open_or_report(const std::string& path, char mark, RunEnv& env) {
  std::string note;
  platform::Failure why;
  platform::File f = env.open_for_reading(path, &note, &why);
  if (!f) open_failed(path, mark, note, why, env);
  return f;
}

// Whether `path` names nothing at all: no file of the name (nor, on POSIX,
// one that differs only in case) and no folder.
bool nothing_named(const std::string& path, RunEnv& env) {
  platform::Failure why;
  return !env.open_for_reading(path, nullptr, &why) && why.missing();
}

// Opens the index or the archive of the argument `chosen`; when it does not
// open, says so. A name that does not exist is, when nothing of the
// argument exists either (neither the argument as given nor the archive it
// stands for, `archive`), said as the argument's mistake.
platform::File open_part(const std::string& path, char mark, const std::string& chosen, const std::string& archive,
               RunEnv& env) {
  std::string note;
  platform::Failure why;
  platform::File f = env.open_for_reading(path, &note, &why);
  if (!f) {
    const bool unknown = why.missing() && nothing_named(chosen, env) &&
                         (archive == chosen || archive == path || nothing_named(archive, env));
    open_failed(path, mark, note, why, env, unknown ? chosen : std::string());
  }
  return f;
}

// The line beside "This file cannot convert." when the name given is the
// index itself: what to name instead.
void say_index_named(const std::string& chosen, RunEnv& env) {
  std::string_view folder = std::string_view(chosen).substr(0, final_component_start(chosen, env.seps));
  // The folder without its last separator, but a root ("/", "C:\\") whole.
  if (folder.size() > 1 && folder[folder.size() - 2] != ':') folder.remove_suffix(1);
  say_err(env, "pak2bmp: " + chosen + " is the index of the archives, not one of them: name ADV.PAK, ETC.PAK or " +
                   "OP.PAK beside it, or their folder " + (folder.empty() ? std::string(".") : std::string(folder)) +
                   "\n");
}

// A read of the index or the archive that failed (not its end): said once,
// with the system's reason, as a warning.
int read_failure(const platform::FileArchive& file, const std::string& path, RunEnv& env) {
  if (file.error() == 0) return 0;
  say_err(env, "pak2bmp: " + path + ": read error: " + platform::reason(file.error()) + "\n");
  return 1;
}

// What every archive of a run shares.
struct RunContext {
  const Options& opts;
  RunEnv& env;
  std::string out_dir;  // empty (the current folder) or ending in its separator
  PictureChoice* choice = nullptr;  // with --only
  std::vector<ArchiveReport> reports{};  // with --gallery: every archive converted, in turn
  std::vector<std::string> folders_looked_at{};  // for an interrupted set, each once (as join_dir gives it)
};

// A folder that a repack was writing into when it was stopped holds the
// journal of its set: the set is completed before anything of the folder is
// read, and one line says so, once a run. Returns the warnings: one when the
// folder's files stay as they stand (the set could not be completed, or
// another process is writing it). `dir` is empty or ends in a separator.
int finish_interrupted_set(const std::string& dir, RunContext& run) {
  for (const std::string& seen : run.folders_looked_at) {
    if (seen == dir) return 0;
  }
  run.folders_looked_at.push_back(dir);
  const platform::Recovery r = platform::finish_publication(dir);
  if (r.outcome == platform::Recovery::Outcome::none) return 0;
  say_err(run.env, recovery_line(r, dir, run.env.seps, AfterUnfinished::reading));
  return r.outcome == platform::Recovery::Outcome::completed ? 0 : 1;
}

// Runs the archive's converter into a sink that writes the pictures, or
// with --list one that names them, and then says a failed read of the
// archive (`reads`). A listing has no countdown, no completion message and
// no summary. Returns the warnings counted; `earlier_warnings` were said
// about the archive before it was converted.
int convert_into_sink(Workspace& ws, const Schedule& schedule, const std::string& archive,
                      const platform::FileArchive& reads, int earlier_warnings, RunContext& run) {
  const Options& opts = run.opts;
  RunEnv& env = run.env;
  const int jobs = opts.jobs != 0 ? opts.jobs : default_jobs();
  if (opts.list) {
    ListSink sink(archive, env.out, env.err, opts.format);
    sink.choose(run.choice);
    convert_ahead(ws, sink, schedule, jobs);
    sink.finish();
    return sink.warnings() + read_failure(reads, archive, env);
  }
  FileSink sink(archive, run.out_dir, env.out, env.err, opts.format, env.make_temp);
  sink.choose(run.choice);
  if (opts.quiet) sink.hide_countdown();
  if (opts.no_clobber) sink.keep_existing();
  if (opts.output_dir) sink.make_folder(*opts.output_dir);
  sink.write_with(jobs);
  // The pictures' files are written by the writer threads; the walk stays in
  // this one (decision 250: walking ahead only competed with the writers).
  convert(ws, sink, schedule);
  sink.finish();
  // Final now: every picture's outcome is as it ended on disk.
  if (opts.gallery) run.reports.push_back(sink.report());
  if (!opts.quiet) say_out(env, kCompleted);
  // The console shows the completion message before the summary.
  say_out(env, {}, true);
  const int read_warnings = read_failure(reads, archive, env);
  if (!opts.quiet || summary_has_news(sink.report()) || earlier_warnings + read_warnings > 0) {
    say_err(env, summary_line(sink.report(), run.out_dir));
  }
  return sink.warnings() + read_warnings;
}

// One archive, from the workspace to the completion message. `chosen` is
// the archive path as the user gave it. Returns the exit status; a fatal
// error has printed its message.
int convert_archive(const std::string& chosen, RunContext& run) {
  RunEnv& env = run.env;
  // The workspace comes first: without it nothing else is tried.
  std::unique_ptr<Workspace> ws;
  try {
    ws = env.make_workspace();
  } catch (const std::bad_alloc&) {
  }
  if (!ws) return out_of_memory(env);

  // INDEX.PAK beside the archive, then the archive; both must open before
  // the archive's name is looked at.
  const std::string stem = path_stem(chosen, env.seps);
  const std::string index = index_path(stem, env.seps);
  const std::string archive = archive_path(stem);
  int warnings = finish_interrupted_set(chosen.substr(0, final_component_start(chosen, env.seps)), run);
  {
    platform::File f = open_part(index, '.', chosen, archive, env);
    if (!f) return kExitFatal;
    platform::FileArchive index_file(std::move(f));
    read_index(*ws, index_file);
    warnings += read_failure(index_file, index, env);
    if (ws->index_len < kIndexSize) {
      Fault short_index = fault(FaultKind::index_short);
      short_index.length = ws->index_len;
      short_index.limit = kIndexSize;
      say_err(env, "pak2bmp: " + index + ": " + describe(short_index) + "\n");
      ++warnings;
    }
  }
  platform::File pak = open_part(archive, '!', chosen, archive, env);
  if (!pak) return kExitFatal;
  auto pak_file = std::make_unique<platform::FileArchive>(std::move(pak));
  const platform::FileArchive& pak_reads = *pak_file;
  ws->pak = std::move(pak_file);

  const Schedule* schedule = find_schedule(base_name(stem, env.seps));
  if (schedule == nullptr) {
    say_out(env, kCannotConvert, true);
    if (base_name(stem, env.seps) == "INDEX") say_index_named(chosen, env);
    return warnings > 0 ? kExitWarned : kExitOk;
  }
  try {
    warnings += convert_into_sink(*ws, *schedule, archive, pak_reads, warnings, run);
  } catch (const FatalError& e) {
    say_out(env, e.what(), true);
    say_reason(env, e.reason());
    return kExitFatal;
  }
  if (!say_out(env, {}, true)) return kExitFatal;
  return warnings > 0 ? kExitWarned : kExitOk;
}

// The worse of two statuses: a fatal error over a warning over a clean run.
int worse(int a, int b) {
  const auto rank = [](int status) { return status == kExitFatal ? 2 : status == kExitWarned ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

// Converts a game folder's ADV.PAK, ETC.PAK and OP.PAK in this order, each
// as a run of its own with its countdown and completion message. A folder
// argument is always a game folder: INDEX.PAK that does not open is the
// index's open message for DIR/INDEX.PAK. An archive of which no file exists
// is named in one warning and skipped; one that exists but cannot be opened
// (rights, a folder, a FIFO, several matches) is its open message. A fatal
// error ends everything at once with status 1; otherwise the status is the
// worst of the runs (2 over 0), at least 2 when an archive was missing, and
// 1 when none of the three was there.
int convert_folder(const std::string& folder, RunContext& run) {
  RunEnv& env = run.env;
  const std::string dir = join_dir(folder, env.seps);
  int status = finish_interrupted_set(dir, run) > 0 ? kExitWarned : kExitOk;
  if (!open_or_report(dir + "INDEX.PAK", '.', env)) return kExitFatal;
  int found = 0;
  for (const Schedule& schedule : kSchedules) {
    const std::string path = dir + std::string(schedule.file_name);
    std::string note;
    platform::Failure why;
    if (!env.open_for_reading(path, &note, &why)) {
      if (!why.missing()) return open_failed(path, '!', note, why, env);
      say_err(env, "pak2bmp: " + path + ": not found; skipped\n");
      status = kExitWarned;
      continue;
    }
    ++found;
    const int one = convert_archive(path, run);
    if (one == kExitFatal || env.out_error != 0) return kExitFatal;
    status = worse(status, one);
  }
  return found == 0 ? kExitFatal : status;
}

// The gallery page (--gallery) of every archive the run converted, written
// once the last of them is done, into the output folder. A run that put no
// picture on it (--only chose none) writes no page. A failure is a picture's
// fatal error; with -n an existing page is kept, and that is said.
int write_gallery(RunContext& run) {
  RunEnv& env = run.env;
  if (!gallery_has_pictures(run.reports)) return kExitOk;
  const std::string path = run.out_dir + std::string(kGalleryName);
  try {
    // A run whose pictures were all refused has not made the folder yet.
    std::string unmade;
    if (run.opts.output_dir && !platform::make_folders(*run.opts.output_dir, unmade)) {
      throw create_error(path, "cannot make the folder " + *run.opts.output_dir + ": " + unmade);
    }
    const platform::Folder folder = platform::Folder::open(run.out_dir);
    const std::string page = gallery_page(run.reports, run.opts.format);
    if (save_gallery(folder, page, env.make_temp, run.opts.no_clobber) == Outcome::kept) {
      say_err(env, "pak2bmp: " + path + ": kept as it was (--no-clobber); the page of this run was not written\n");
    } else if (!run.opts.quiet) {
      // The closing line of the call, as a summary: where the page is.
      say_err(env, "pak2bmp: gallery page written to " + path + (run.out_dir.empty() ? " in the current folder" : "") +
                       "\n");
    }
  } catch (const FatalError& e) {
    say_out(env, e.what(), true);
    say_reason(env, e.reason());
    return kExitFatal;
  }
  return kExitOk;
}

// One step of a run's plan: an archive, or a game folder standing for its
// three archives.
struct Job {
  std::string path;
  bool game_folder = false;
};

int run_unguarded(const std::vector<std::string>& args, RunEnv& env) {
  const Options opts = parse_options(args);
  if (!opts.error.empty()) {
    say_err(env, "pak2bmp: " + opts.error + " (see --help)\n");
    return kExitFatal;
  }
  if (opts.help) {
    say_out(env, help_text());
    return kExitOk;
  }
  if (opts.version) {
    say_out(env, "pak2bmp " PAK2BMP_VERSION "\n");
    return kExitOk;
  }
  if (opts.repack) return run_repack(opts, env);
  if (opts.format.kind == ImageFormat::png && !png_available()) {
    say_err(env, "pak2bmp: this build cannot write PNG files (it was built without libpng); use --format bmp\n");
    return kExitFatal;
  }

  // The plan: every argument in the order given, each an archive or a game
  // folder; without one, the archive the user chooses.
  std::vector<std::string> named = opts.archives;
  if (named.empty()) {
    auto picked = env.choose_archive(env.err);
    if (!picked) return kExitFatal;
    named.push_back(*picked);
  }
  std::vector<Job> plan;
  for (const std::string& path : named) plan.push_back({path, platform::is_folder(path)});

  // The output folder: the one named; without -o the program's own on
  // Windows and the current folder on POSIX (platform.hpp).
  std::string out_dir;
  if (opts.output_dir) {
    out_dir = join_dir(*opts.output_dir, env.seps);
  } else if (env.pictures_beside_program) {
    out_dir = program_dir(args.empty() ? "" : args[0], env.seps);
  }
  RunContext context{opts, env, out_dir};
  // --only: a pattern that matches no picture is also tried on the names
  // the other format would give them.
  const PictureFormat other_format{opts.format.kind == ImageFormat::png ? ImageFormat::bmp : ImageFormat::png};
  std::optional<PictureChoice> choice;
  if (!opts.only.empty()) {
    choice.emplace(opts.only, std::string(other_format.extension()));
    context.choice = &*choice;
  }

  // Each job in turn; the status is the worst of them, and a fatal error
  // ends the run at once, as it does within a game folder.
  int status = kExitOk;
  for (const Job& job : plan) {
    const int one = job.game_folder ? convert_folder(job.path, context) : convert_archive(job.path, context);
    if (one == kExitFatal || env.out_error != 0) return kExitFatal;
    status = worse(status, one);
  }
  if (opts.gallery && write_gallery(context) == kExitFatal) return kExitFatal;
  if (choice) {
    for (const PictureChoice::Unmatched& u : choice->unmatched()) {
      std::string line = "pak2bmp: --only " + u.pattern + ": no picture matched";
      if (u.matches_other_extension) {
        line += "; it matches " + std::string(other_format.extension()) + " names, and the pictures of this run are " +
                std::string(opts.format.extension()) + " (--format " +
                (opts.format.kind == ImageFormat::png ? "png" : "bmp") + ")";
      }
      say_err(env, line + "\n");
      status = worse(status, kExitWarned);
    }
  }
  return status;
}

// Says, once, that standard output failed; a pipe whose reader has gone
// ends the run quietly where the platform ends it so (platform.hpp).
int say_output_failure(RunEnv& env) {
  if (env.out_error == EPIPE && env.closed_pipe_ends_quietly) return platform::kClosedPipeStatus;
  if (!env.out_failure_said) {
    env.out_failure_said = true;
    say_err(env, "pak2bmp: standard output: ");
    say_err(env, std::strerror(env.out_error));
    say_err(env, "\n");
  }
  return kExitFatal;
}

}  // namespace

int run(const std::vector<std::string>& args, RunEnv& env) {
  int status = kExitFatal;
  try {
    status = run_unguarded(args, env);
  } catch (const StandardOutputError& e) {
    // A sink could not write the countdown or the listing: the run stops;
    // the pictures already written stay.
    if (env.out_error == 0) env.out_error = e.error() != 0 ? e.error() : EIO;
  } catch (const std::bad_alloc&) {
    // Every object of the run is gone by now, and with them any temporary.
    status = out_of_memory(env);
  } catch (const std::exception& e) {
    say_err(env, "pak2bmp: ");
    say_err(env, e.what());
    say_err(env, "\n");
    status = kExitFatal;
  }
  // Whatever the run printed must have reached standard output (flushed
  // through the platform's writer, which knows a closed pipe).
  if (env.out_error == 0) {
    errno = 0;
    if (!platform::write_text(env.out, {}, true) || std::ferror(env.out) != 0) env.out_error = errno != 0 ? errno : EIO;
  }
  if (env.out_error != 0) return say_output_failure(env);
  return status;
}

int close_standard_output(RunEnv& env, int status) {
  if (env.out_error == 0) {
    errno = 0;
    if (std::fclose(stdout) != 0) env.out_error = errno != 0 ? errno : EIO;
  }
  if (env.out_error != 0) return say_output_failure(env);
  return status;
}

}  // namespace pak2bmp

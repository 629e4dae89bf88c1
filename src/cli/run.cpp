#include "cli/run.hpp"

#include <new>

#include "cli/options.hpp"
#include "base/text.hpp"
#include "cli/paths.hpp"
#include "convert/index.hpp"
#include "convert/schedule.hpp"
#include "imaging/png.hpp"
#include "output/file_sink.hpp"
#include "output/list_sink.hpp"
#include "output/wording.hpp"
#include "platform/file_archive.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

RunEnv platform_env() {
  RunEnv env;
  env.seps = platform::separators();
  env.choose_archive = platform::choose_archive;
  env.open_for_reading = platform::open_for_reading;
  env.make_workspace = [] { return std::make_unique<Workspace>(); };
  env.memory_message = platform::memory_message();
  return env;
}

namespace {

// The run's own messages on standard output, each printed in this one place.
constexpr std::string_view kCompleted = "\ncompleted!\n";
constexpr std::string_view kCannotConvert = "This file cannot convert.\n";

// Console text, through the platform's one writer.
void say(std::FILE* stream, std::string_view text, bool flush = false) { platform::write_text(stream, text, flush); }

void print_note(std::FILE* err, const std::string& note) {
  if (!note.empty()) say(err, "pak2bmp: " + note + "\n");
}

// Opens the index ('.') or the archive ('!'); when it cannot be opened, the
// open message names the path as built, after any note on standard error.
File open_or_report(const std::string& path, char mark, RunEnv& env) {
  std::string note;
  File f = env.open_for_reading(path, &note);
  if (!f) {
    print_note(env.err, note);
    say(env.out, format_text("file open error%c[%s]\n", mark, path.c_str()));
  }
  return f;
}

// Runs the archive's converter into a sink that writes the pictures, or
// with --list one that names them. A listing has no countdown and no
// completion message. Returns the warnings the sink counted.
int convert_into_sink(Workspace& ws, const Schedule& schedule, const std::string& archive,
                      const std::string& out_dir, const Options& opts, RunEnv& env) {
  if (opts.list) {
    ListSink sink(archive, env.out, env.err, opts.format);
    schedule.convert(ws, sink, schedule);
    sink.finish();
    return sink.warnings();
  }
  FileSink sink(archive, out_dir, env.out, env.err, opts.format);
  schedule.convert(ws, sink, schedule);
  sink.finish();
  say(env.out, kCompleted);
  return sink.warnings();
}

// One archive, from the workspace to the completion message. `chosen` is
// the archive path as the user gave it. Returns the exit status; a fatal
// error has printed its message.
int convert_archive(const std::string& chosen, const std::string& out_dir, const Options& opts, RunEnv& env) {
  // The workspace comes first: without it nothing else is tried.
  std::unique_ptr<Workspace> ws;
  try {
    ws = env.make_workspace();
  } catch (const std::bad_alloc&) {
  }
  if (!ws) {
    say(env.out, env.memory_message);
    return kExitFatal;
  }

  // INDEX.PAK beside the archive, then the archive; both must open before
  // the archive's name is looked at.
  const std::string stem = path_stem(chosen, env.seps);
  const std::string index = index_path(stem, env.seps);
  int warnings = 0;
  {
    File f = open_or_report(index, '.', env);
    if (!f) return kExitFatal;
    FileArchive index_file(std::move(f));
    read_index(*ws, index_file);
    if (ws->index_len < kIndexSize) {
      Fault short_index = fault(FaultKind::index_short);
      short_index.length = ws->index_len;
      short_index.limit = kIndexSize;
      say(env.err, "pak2bmp: " + index + ": " + describe(short_index) + "\n");
      ++warnings;
    }
  }
  const std::string archive = archive_path(stem);
  File pak = open_or_report(archive, '!', env);
  if (!pak) return kExitFatal;
  ws->pak = std::make_unique<FileArchive>(std::move(pak));

  const Schedule* schedule = find_schedule(base_name(stem, env.seps));
  if (schedule == nullptr) {
    say(env.out, kCannotConvert, true);
    return warnings > 0 ? kExitWarned : kExitOk;
  }
  try {
    warnings += convert_into_sink(*ws, *schedule, archive, out_dir, opts, env);
  } catch (const FatalError& e) {
    say(env.out, e.what(), true);
    return kExitFatal;
  }
  say(env.out, {}, true);
  return warnings > 0 ? kExitWarned : kExitOk;
}

// A whole game: a folder that holds INDEX.PAK.
bool is_game_folder(const std::string& path, RunEnv& env) {
  if (!platform::is_folder(path)) return false;
  return static_cast<bool>(env.open_for_reading(join_dir(path, env.seps) + "INDEX.PAK", nullptr));
}

// Converts the folder's ADV.PAK, ETC.PAK and OP.PAK in this order, each as
// a run of its own with its countdown and completion message. An archive
// that is not there is named in one warning and skipped. A fatal error ends
// everything at once with status 1; otherwise the status is the worst of
// the runs (2 over 0), at least 2 when an archive was missing, and 1 when
// none of the three was there.
int convert_folder(const std::string& folder, const std::string& out_dir, const Options& opts, RunEnv& env) {
  int status = kExitOk;
  int found = 0;
  for (const Schedule& schedule : kSchedules) {
    const std::string path = join_dir(folder, env.seps) + std::string(schedule.file_name);
    std::string note;
    if (!env.open_for_reading(path, &note)) {
      print_note(env.err, note);
      say(env.err, "pak2bmp: " + path + ": not found; skipped\n");
      status = kExitWarned;
      continue;
    }
    ++found;
    const int one = convert_archive(path, out_dir, opts, env);
    if (one == kExitFatal) return kExitFatal;
    if (one == kExitWarned) status = kExitWarned;
  }
  return found == 0 ? kExitFatal : status;
}

}  // namespace

int run(const std::vector<std::string>& args, RunEnv& env) {
  const Options opts = parse_options(args);
  if (!opts.error.empty()) {
    say(env.err, "pak2bmp: " + opts.error + " (see --help)\n");
    return kExitFatal;
  }
  if (opts.help) {
    say(env.out, help_text());
    return kExitOk;
  }
  if (opts.version) {
    say(env.out, "pak2bmp " PAK2BMP_VERSION "\n");
    return kExitOk;
  }
  if (opts.format.kind == ImageFormat::png && !png_available()) {
    say(env.err, "pak2bmp: this build cannot write PNG files (it was built without libpng); use --format bmp\n");
    return kExitFatal;
  }

  // The archive: named, or chosen by the user.
  std::string chosen;
  if (opts.archive) {
    chosen = *opts.archive;
  } else {
    auto picked = env.choose_archive(env.err);
    if (!picked) return kExitFatal;
    chosen = *picked;
  }

  // The output folder: the program's own unless one was named.
  const std::string out_dir = opts.output_dir ? join_dir(*opts.output_dir, env.seps)
                                              : program_dir(args.empty() ? "" : args[0], env.seps);

  if (is_game_folder(chosen, env)) return convert_folder(chosen, out_dir, opts, env);
  return convert_archive(chosen, out_dir, opts, env);
}

}  // namespace pak2bmp

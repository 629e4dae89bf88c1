#include "run/run.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#include "run/list_sink.hpp"
#include "run/options.hpp"
#include "run/output.hpp"
#include "run/platform.hpp"
#include "run/png_writer.hpp"
#include "run/select.hpp"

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

// Reads up to kIndexSize bytes of the index; returns how many it got.
std::size_t read_index(std::FILE* f, Workspace& ws) {
  std::size_t got = 0;
  while (got < ws.index_table.size()) {
    const std::size_t n = std::fread(ws.index_table.data() + got, 1, ws.index_table.size() - got, f);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void print_note(std::FILE* err, const std::string& note) {
  if (!note.empty()) std::fprintf(err, "pak2bmp: %s\n", note.c_str());
}

// One archive, from the workspace to the completion message: steps 3 to 9
// of a run. `chosen` is the archive path as the user gave it. Returns the
// exit status; a fatal error has printed its message.
int convert_archive(const std::string& chosen, const std::string& out_dir, const Options& opts, RunEnv& env) {
  // 3. The workspace.
  std::unique_ptr<Workspace> ws;
  try {
    ws = env.make_workspace();
  } catch (const std::bad_alloc&) {
  }
  if (!ws) {
    std::fwrite(env.memory_message.data(), 1, env.memory_message.size(), env.out);
    return kExitFatal;
  }
  ws->prog_dir = out_dir;

  // 4-6. The stem, and the index beside it.
  const std::string stem = path_stem(chosen, env.seps);
  const std::string index = index_path(stem, env.seps);
  int warnings = 0;
  {
    std::string note;
    File f = env.open_for_reading(index, &note);
    if (!f) {
      print_note(env.err, note);
      std::fprintf(env.out, "file open error.[%s]\n", index.c_str());
      return kExitFatal;
    }
    ws->index_len = read_index(f.get(), *ws);
    if (ws->index_len < kIndexSize) {
      std::fprintf(env.err,
                   "pak2bmp: %s: only %zu of %zu bytes could be read; the missing offsets count as 0\n",
                   index.c_str(), ws->index_len, kIndexSize);
      ++warnings;
    }
  }

  // 7. The archive.
  const std::string archive = archive_path(stem);
  {
    std::string note;
    File f = env.open_for_reading(archive, &note);
    if (!f) {
      print_note(env.err, note);
      std::fprintf(env.out, "file open error![%s]\n", archive.c_str());
      return kExitFatal;
    }
    ws->pak = std::make_unique<FileArchive>(std::move(f));
  }

  // 8-9. Recognise it and convert; a listing converts the same way into a
  // sink that only names the pictures, and has no countdown or completion
  // message.
  const std::string base = base_name(stem, env.seps);
  int sink_warnings = 0;
  try {
    if (opts.list) {
      ListSink sink(archive, env.out, env.err, opts.format);
      if (const auto converter = find_converter(base)) {
        converter->run(*ws, sink, converter->tag);
      } else {
        std::fputs("This file cannot convert.\n", env.out);
      }
      sink_warnings = sink.warnings();
    } else {
      ConsoleSink sink(archive, env.out, env.err, opts.format);
      select_converter(*ws, sink, base, env.out);
      sink_warnings = sink.warnings();
    }
  } catch (const FatalError& e) {
    std::fputs(e.what(), env.out);
    std::fflush(env.out);
    return kExitFatal;
  }
  std::fflush(env.out);
  return warnings + sink_warnings > 0 ? kExitWarned : kExitOk;
}

// A whole game: a folder that holds INDEX.PAK.
bool is_game_folder(const std::string& path, RunEnv& env) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_directory(path, ec)) return false;
  return static_cast<bool>(env.open_for_reading(join_dir(path, env.seps) + "INDEX.PAK", nullptr));
}

// Converts ADV.PAK, ETC.PAK and OP.PAK of the folder in this order, each as
// a run of its own with its countdown and completion message. An archive
// that is not there is named in one warning and skipped. A fatal error ends
// everything at once with status 1; otherwise the status is the worst of
// the runs (2 over 0), at least 2 when an archive was missing, and 1 when
// none of the three was there.
int convert_folder(const std::string& folder, const std::string& out_dir, const Options& opts, RunEnv& env) {
  int status = kExitOk;
  int found = 0;
  for (const char* name : {"ADV.PAK", "ETC.PAK", "OP.PAK"}) {
    const std::string path = join_dir(folder, env.seps) + name;
    std::string note;
    if (!env.open_for_reading(path, &note)) {
      print_note(env.err, note);
      std::fprintf(env.err, "pak2bmp: %s: not found; skipped\n", path.c_str());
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
    std::fprintf(env.err, "pak2bmp: %s (see --help)\n", opts.error.c_str());
    return kExitFatal;
  }
  if (opts.help) {
    std::fputs(help_text().c_str(), env.out);
    return kExitOk;
  }
  if (opts.version) {
    std::fputs("pak2bmp " PAK2BMP_VERSION "\n", env.out);
    return kExitOk;
  }
  if (opts.format.kind == ImageFormat::png && !png_available()) {
    std::fputs("pak2bmp: this build cannot write PNG files (it was built without libpng); use --format bmp\n",
               env.err);
    return kExitFatal;
  }

  // 1. The archive: named, or chosen by the user.
  std::string chosen;
  if (opts.archive) {
    chosen = *opts.archive;
  } else {
    auto picked = env.choose_archive(env.err);
    if (!picked) return kExitFatal;
    chosen = *picked;
  }

  // 2. The output folder: the program's own unless one was named.
  const std::string out_dir = opts.output_dir ? join_dir(*opts.output_dir, env.seps)
                                              : program_dir(args.empty() ? "" : args[0], env.seps);

  if (is_game_folder(chosen, env)) return convert_folder(chosen, out_dir, opts, env);
  return convert_archive(chosen, out_dir, opts, env);
}

}  // namespace pak2bmp

#include "run/run.hpp"

#include <new>

#include "run/options.hpp"
#include "run/output.hpp"
#include "run/platform.hpp"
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

  // 8-9. Recognise it and convert.
  ConsoleSink sink(archive, env.out, env.err);
  try {
    select_converter(*ws, sink, base_name(stem, env.seps), env.out);
  } catch (const FatalError& e) {
    std::fputs(e.what(), env.out);
    std::fflush(env.out);
    return kExitFatal;
  }
  std::fflush(env.out);
  return warnings + sink.warnings() > 0 ? kExitWarned : kExitOk;
}

}  // namespace pak2bmp

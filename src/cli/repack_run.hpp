#pragma once
// The front of the repack:
//
//   pak2bmp --repack EDITS -o OUT [--list] [--nearest] GAME
//
// It finds and reads the files, hands their bytes to the repack's engine
// (pack/repack.hpp), prints a line per edit and the summary on standard
// error, writes the new set and decides the status. Every file it looks at,
// reads or writes goes through the platform layer and the run's RunEnv, so
// that a failure of each can be injected as for a conversion: opening and
// reading (env.open_for_reading), writing (env.make_temp), memory (any of
// them throwing std::bad_alloc), standard error and output (env.err,
// env.out; the repack prints nothing on standard output).
//
// GAME holds INDEX.PAK and the archives (names in any case) and is never
// written to. EDITS holds the edited pictures, named as the program names
// its pictures; OUT receives the four files under the names they have in
// GAME, each written whole under a temporary name first; it may not be GAME.

#include "cli/options.hpp"
#include "cli/run.hpp"

namespace pak2bmp {

// Runs the repack `opts` asks for (opts.repack is set, and so are the output
// folder and the one game folder). Returns kExitOk when every edit was
// applied without a warning, kExitWarned when one was refused, passed over
// or warned about, kExitFatal after a fatal line (a folder that is not one,
// a game file missing or unreadable, EDITS that cannot be listed, OUT that
// cannot be made or written, memory). With --list the repack runs whole and
// writes nothing.
int run_repack(const Options& opts, RunEnv& env);

}  // namespace pak2bmp

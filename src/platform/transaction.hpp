#pragma once
// A set of files put into a folder as one transaction: after any stop (a
// signal, SIGKILL, a full disk, a power cut) the folder holds either the
// whole earlier set or the whole new one, never a mixture.
//
// No system renames several files in one step, so a publication goes in
// three stages:
//   1. prepare: every new file is written whole under a hidden temporary
//      name beside its final one and flushed to the disk; every final name
//      is checked (nothing but a regular file or a link may stand there,
//      and it must be replaceable). Any failure here replaces nothing.
//   2. commit: a journal naming every file, its temporary and the identity
//      of the new file, is written, flushed, and renamed into place as
//      ".pak2bmp-journal". From this one rename on, the set is the new one.
//   3. switch: each temporary is renamed over its final name, other-case
//      files of the same names are removed, the folder is flushed, and the
//      journal is removed last.
// Whoever finds a journal (the next publication into the folder, or a
// conversion or listing of an archive in it: finish_publication) completes
// the switch first. The folder is locked while any of this happens: one
// publisher at a time, and none while a journal is being completed.
// docs/repack.md ("One transaction") gives the reasoning.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.hpp"

namespace pak2bmp::platform {

// One file of a set: its name in the folder (one name, no folder part) and
// its whole contents.
struct SetFile {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// What became of an unfinished publication found in a folder.
struct Recovery {
  enum class Outcome {
    none,           // there was none
    completed,      // it was completed: the folder holds its set whole
    not_completed,  // it could not be completed (name, error); the folder is as it was found
    busy,           // another process (pid) is publishing into the folder right now
  };
  Outcome outcome = Outcome::none;
  unsigned long pid = 0;           // the process whose publication it was (busy: the one at work)
  std::vector<std::string> files;  // the final names of its set, as its journal gives them
  std::string name;                // not_completed: the file that stopped it (empty: the folder or the journal)
  int error = 0;                   // not_completed: errno; ENOENT when a new file of the set is gone
};

// Why a publication replaced nothing, or (switch_stopped only) stopped
// part way. Each value names the fields it fills.
enum class PublishFault {
  none,
  folder,           // the folder cannot be opened, listed or locked: error
  busy,             // another process (pid) kept the folder for longer than the wait
  unfinished,       // an earlier publication cannot be completed and this set does not cover it: earlier
  bad_name,         // name is no plain file name, or two names of the set differ only in case
  not_regular,      // something that is not a regular file stands at name: kind ("a folder", "a FIFO", ...)
  not_replaceable,  // the file at name cannot be replaced: error
  write,            // the new file name cannot be written whole: error (ENOSPC for a full disk)
  commit,           // the journal cannot be written or put in place: error
  switch_stopped,   // after the commit: renaming name failed (error); replaced lists the files already
                    // switched; the journal stays, and the next run that touches the folder completes it
};

struct PublishResult {
  PublishFault fault = PublishFault::none;
  std::string name;
  int error = 0;
  std::string_view kind;
  unsigned long pid = 0;
  // The files of the folder replaced with new ones: every file of the set
  // when it succeeded; empty for every fault but switch_stopped (everything
  // else is found out before the first replacement).
  std::vector<std::string> replaced;
  // An unfinished publication found in the folder first, and what became of
  // it. A set that covers every name of one that cannot be completed
  // replaces it whole (outcome not_completed, and the publication goes on).
  Recovery earlier;

  bool ok() const { return fault == PublishFault::none; }
};

struct PublishOptions {
  // How long to wait for another process that holds the folder (its own
  // publication takes well under a second) before giving up with busy.
  std::chrono::milliseconds wait{std::chrono::seconds(10)};
  // Called once, with the other process's id, before waiting for it.
  std::function<void(unsigned long pid)> waiting;
  // Makes each new file's temporary (and is given its final name), as for
  // an AtomicFile: the run's seam for a stream that fails on cue. Without
  // it, the temporaries are made here. What it throws (std::bad_alloc)
  // leaves the publication, its temporaries removed and nothing replaced.
  TempFileMaker make_temp;
};

// Puts `files` into `folder` (empty: the current folder; it must exist) as
// one transaction. Any unfinished publication there is completed first
// (`earlier`), and the hidden temporaries that killed publications of these
// names left are removed (those whose process is gone). A file of the
// folder whose name matches a new one in another case is removed in the
// same transaction, so that one set stands in the folder.
PublishResult publish_set(const std::string& folder, std::span<const SetFile> files, const PublishOptions& options = {});

// Completes an unfinished publication in `folder`, if there is one: for a
// run that reads files of the folder. Costs one look at the folder when
// there is none (outcome none).
Recovery finish_publication(const std::string& folder, const PublishOptions& options = {});

// The hidden names a publication uses in the folder.
inline constexpr std::string_view kJournalName = ".pak2bmp-journal";
inline constexpr std::string_view kLockName = ".pak2bmp-lock";

}  // namespace pak2bmp::platform

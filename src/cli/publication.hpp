#pragma once
// The lines the program says about sets of files put into a folder as one
// transaction (platform/transaction.hpp): an unfinished publication found
// in a folder, a publisher that waits for another, and a publication that
// failed. Each is one line on standard error with "pak2bmp: " before it and
// its line end; `folder` is the folder as the user named it (empty: the
// current folder).

#include <string>

#include "base/separators.hpp"
#include "platform/transaction.hpp"

namespace pak2bmp {

// What the run does with the folder after an unfinished publication it
// found there could not be completed.
enum class AfterUnfinished {
  reading,    // it reads the files as they stand (a conversion or listing)
  replacing,  // its own set replaces the unfinished one whole (a publication)
  stopping,   // it stops: nothing was replaced (a publication)
  failing,    // it failed otherwise, and its own line says so
};

// The line for what became of an unfinished publication; empty for none.
std::string recovery_line(const platform::Recovery& recovery, const std::string& folder, Separators seps,
                          AfterUnfinished after);

// The line said before waiting for process `pid`, which is writing into
// the folder.
std::string waiting_line(unsigned long pid, const std::string& folder, Separators seps);

// The line for a publication that failed: what failed, and what was
// replaced (nothing, but after a switch that stopped part way).
std::string publish_failure_line(const platform::PublishResult& result, const std::string& folder, Separators seps);

// Everything a publication has to say, in order: what became of an
// unfinished earlier one it found (completed, or replaced by its own set),
// then its failure if it failed; empty when it succeeded over a folder
// without one.
std::string publish_lines(const platform::PublishResult& result, const std::string& folder, Separators seps);

}  // namespace pak2bmp

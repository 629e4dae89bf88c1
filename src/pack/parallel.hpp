#pragma once
// Work of the repack spread over threads: the edits' pictures decoded, the
// archives solved and verified side by side, changed sheets encoded. Each
// piece writes only what is its own; the caller's thread takes part.

#include <cstddef>
#include <functional>

namespace pak2bmp::pack {

// Runs body(i) for every i in [0, n), on at most `jobs` threads at once
// (the caller's among them), each taking the next i in turn. When the
// system gives no thread, the caller's does the rest. The first exception a
// body throws is thrown again in the caller, after every thread has
// stopped; the bodies not started by then are not run.
void parallel_for(int jobs, std::size_t n, const std::function<void(std::size_t)>& body);

}  // namespace pak2bmp::pack

#include "pack/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/thread.hpp"

namespace pak2bmp::pack {

namespace {

// The stack of a repack thread: a conversion or a model walk keeps its
// buffers on the heap, so a few hundred kilobytes are plenty; builds with
// sanitizers get the writers' margin.
constexpr std::size_t kStackBytes = platform::kWriterStackBytes > (1u << 20) ? platform::kWriterStackBytes : 1u << 20;

struct Shared {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::exception_ptr first;
};

void work(Shared& s) {
  for (;;) {
    if (s.failed.load()) return;
    const std::size_t i = s.next.fetch_add(1);
    if (i >= s.n) return;
    try {
      (*s.body)(i);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(s.lock);
      if (!s.first) s.first = std::current_exception();
      s.failed.store(true);
      return;
    }
  }
}

void* run(void* context) {
  work(*static_cast<Shared*>(context));
  return nullptr;
}

}  // namespace

void parallel_for(int jobs, std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  if (jobs <= 1 || n == 1) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  // The repack's threads decode, model and encode whole archives and
  // pictures: sharing one arena they wait for its lock more than they work
  // (a whole game with every picture edited took 1.5 times as long).
  platform::let_threads_take_own_arenas();
  Shared s;
  s.n = n;
  s.body = &body;
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(jobs), n) - 1;
  std::vector<platform::Thread> threads(helpers);
  for (platform::Thread& t : threads) {
    if (!t.start(run, &s, kStackBytes)) break;
  }
  work(s);
  for (platform::Thread& t : threads) t.join();
  if (s.first) std::rethrow_exception(s.first);
}

}  // namespace pak2bmp::pack

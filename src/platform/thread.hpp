#pragma once
// Threads that cost little address space: each starts with a small stack
// of its own size, and every thread of the process shares the allocator's
// one arena. The writer threads of a run need a few kilobytes of stack and
// allocate a few buffers per picture, but the system's defaults give every
// thread a stack of the process's stack limit (8 MiB on Linux) and glibc
// gives each new thread an arena of its own with 64 MiB of address space
// reserved: 32 writers took over a gigabyte of address space for nothing,
// and a run under an address-space limit that one writer fits in failed.
//
// On POSIX the stack is mapped here (with a guard page below it) and
// unmapped when the thread is joined, so that a joined thread leaves no
// address space behind (the C library keeps the stacks it maps itself for
// later threads). On Windows (winpthreads) the stack's size is set through
// the same thread attributes; Windows maps it.

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace pak2bmp::platform {

class Thread {
 public:
  Thread() = default;
  // Joins the thread if it runs.
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body(context)` (its result is not used) on a new thread with a stack of at least
  // `stack_bytes`. False when the system gives no thread (a limit on
  // processes or on address space, no memory for the stack): nothing was
  // started and nothing is held. Before the first thread of the process
  // starts, the allocator is told to keep one arena for all threads
  // (glibc's M_ARENA_MAX; nothing where the allocator has no such knob).
  bool start(void* (*body)(void*), void* context, std::size_t stack_bytes) noexcept;

  // Waits for the thread to end and gives its stack back. Nothing happens
  // for a thread that was not started.
  void join() noexcept;

  bool running() const { return started_; }

 private:
  pthread_t thread_{};
  void* stack_ = nullptr;  // the mapping of the stack and its guard (POSIX)
  std::size_t mapped_ = 0;
  bool started_ = false;
};

// Lets the threads started from now on take an allocator arena each, as
// the allocator would by default, instead of sharing the process's one:
// for work that allocates much on every thread (the repack's), where the
// one arena's lock is waited for more than the work is done. Has effect
// only before the first Thread of the process starts.
void let_threads_take_own_arenas() noexcept;

// Address space held back: mapped without access, so that it costs no
// memory, only room under a limit on address space (RLIMIT_AS). Released,
// it is room for allocations that would fail otherwise.
class SpareAddressSpace {
 public:
  SpareAddressSpace() = default;
  ~SpareAddressSpace() { release(); }
  SpareAddressSpace(const SpareAddressSpace&) = delete;
  SpareAddressSpace& operator=(const SpareAddressSpace&) = delete;

  // Holds `bytes` (nothing else may be held). False when the system has no
  // room for them.
  bool hold(std::size_t bytes) noexcept;
  // Gives the room back; true when some was held. Any thread may call it,
  // once or many times.
  bool release() noexcept;

 private:
  std::atomic<void*> at_{nullptr};
  std::size_t bytes_ = 0;
};

// The stack size of a thread that runs a picture writer: encoding a picture
// (libpng, zlib) and making its file need a few tens of kilobytes; the rest
// is margin. Builds with sanitizers get more, for their instrumented frames
// and, under ThreadSanitizer, the thread state kept in thread-local storage
// at the top of the stack.
inline constexpr std::size_t kWriterStackBytes =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    8u << 20;
#else
    256u << 10;
#endif

}  // namespace pak2bmp::platform

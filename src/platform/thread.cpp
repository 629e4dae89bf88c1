#include "platform/thread.hpp"

#include <limits.h>

#include <atomic>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pak2bmp::platform {

namespace {

// Every thread takes its memory from the one arena that the process starts
// with. The writers allocate a few buffers per picture, so the lock they
// share is seldom waited for; an arena of its own would reserve 64 MiB of
// address space per thread.
// Set once the arenas are settled, one way or the other.
std::atomic<bool> arenas_settled{false};

void share_one_arena() noexcept {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  if (!arenas_settled.exchange(true)) mallopt(M_ARENA_MAX, 1);
#endif
}

std::size_t least_stack() noexcept {
#ifdef PTHREAD_STACK_MIN
  return static_cast<std::size_t>(PTHREAD_STACK_MIN);
#else
  return 16384;
#endif
}

}  // namespace

void let_threads_take_own_arenas() noexcept { arenas_settled.store(true); }

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept
    : thread_(other.thread_),
      stack_(std::exchange(other.stack_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    stack_ = std::exchange(other.stack_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

bool Thread::start(void* (*body)(void*), void* context, std::size_t stack_bytes) noexcept {
  if (started_) return false;
  share_one_arena();
  if (stack_bytes < least_stack()) stack_bytes = least_stack();
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
#ifdef _WIN32
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
#else
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  const std::size_t size = (stack_bytes + page - 1) / page * page;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_STACK
  flags |= MAP_STACK;
#endif
  void* mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (mapping == MAP_FAILED) {
    pthread_attr_destroy(&attr);
    return false;
  }
  // The guard page below the stack, which grows down: a thread that ran
  // past its stack stops there instead of writing into other memory.
  mprotect(mapping, page, PROT_NONE);
  const bool sized = pthread_attr_setstack(&attr, static_cast<char*>(mapping) + page, size) == 0;
#endif
#ifdef _WIN32
  const bool ok = sized && pthread_create(&thread_, &attr, body, context) == 0;
#else
  // The signals that end a run are taken by the thread that starts the
  // others, never by one of these: the handler then runs on the large
  // stack of a thread that lives to the end, not on a small one, nor on
  // one that is ending. A new thread inherits the mask it is created under.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
  const bool masked = pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
  const bool ok = sized && pthread_create(&thread_, &attr, body, context) == 0;
  if (masked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  pthread_attr_destroy(&attr);
#ifndef _WIN32
  if (!ok) {
    munmap(mapping, size + page);
    return false;
  }
  stack_ = mapping;
  mapped_ = size + page;
#endif
  started_ = ok;
  return ok;
}

void Thread::join() noexcept {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
#ifndef _WIN32
  munmap(stack_, mapped_);
  stack_ = nullptr;
  mapped_ = 0;
#endif
}

bool SpareAddressSpace::hold(std::size_t bytes) noexcept {
  if (at_.load() != nullptr || bytes == 0) return false;
#ifdef _WIN32
  void* at = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
  if (at == nullptr) return false;
#else
  void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return false;
#endif
  bytes_ = bytes;
  at_.store(at);
  return true;
}

bool SpareAddressSpace::release() noexcept {
  void* at = at_.exchange(nullptr);
  if (at == nullptr) return false;
#ifdef _WIN32
  VirtualFree(at, 0, MEM_RELEASE);
#else
  munmap(at, bytes_);
#endif
  return true;
}

}  // namespace pak2bmp::platform

#include "output/writer_pool.hpp"

#include <exception>
#include <new>
#include <utility>

namespace pak2bmp {

namespace {

// Whether memory that runs out on this thread must throw at once: on every
// writer thread, and in Frugal scopes.
thread_local bool t_frugal = false;

// The pool whose new-handler is in place (one at a time).
std::atomic<WriterPool*> g_guarding{nullptr};

}  // namespace

WriterPool::Frugal::Frugal() : was_(t_frugal) { t_frugal = true; }
WriterPool::Frugal::~Frugal() { t_frugal = was_; }

void WriterPool::on_memory_short() {
  WriterPool* pool = g_guarding.load();
  if (t_frugal || pool == nullptr || !pool->spare_.release()) throw std::bad_alloc();
  // The converter's own work gets the room it needs; the writers go at the
  // next task.
  pool->memory_short_.store(true);
}

WriterPool::WriterPool(int writers, std::size_t max_pending) : max_pending_(max_pending < 1 ? 1 : max_pending) {
  // Without room to spare, no writers: a run with them would need more
  // than one without.
  if (writers > 0 && !spare_.hold(kSpareBytes)) writers = 0;
  // Reserved first, so that no thread is left running when it cannot be.
  threads_.reserve(writers > 0 ? static_cast<std::size_t>(writers) : 0);
  for (int i = 0; i < writers; ++i) {
    // A system that gives fewer threads than asked for (a limit on
    // processes or on address space, or no memory for a thread's stack)
    // gets fewer writers; one that gives none, a run in the caller's thread.
    platform::Thread t;
    if (!t.start(&WriterPool::run_writer, this, platform::kWriterStackBytes)) break;
    threads_.push_back(std::move(t));
  }
  if (threads_.empty()) {
    spare_.release();
    return;
  }
  WriterPool* none = nullptr;
  if (g_guarding.compare_exchange_strong(none, this)) {
    previous_handler_ = std::set_new_handler(&WriterPool::on_memory_short);
    handler_set_ = true;
  }
}

void WriterPool::restore_handler() {
  if (!handler_set_) return;
  std::set_new_handler(previous_handler_);
  g_guarding.store(nullptr);
  handler_set_ = false;
}

WriterPool::~WriterPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    stopped_ = true;
  }
  work_.notify_all();
  progress_.notify_all();
  for (platform::Thread& t : threads_) t.join();
  restore_handler();
  // Every task left is dropped here, after the writers are gone.
  pending_.clear();
}

void* WriterPool::run_writer(void* pool) {
  static_cast<WriterPool*>(pool)->writer_loop();
  return nullptr;
}

void WriterPool::stop(std::exception_ptr error) {
  if (!failure_) failure_ = std::move(error);
  stopped_ = true;
  // Every task from next_to_take_ on waits for a writer or for its turn:
  // none is running, none will be published.
  while (pending_.size() > next_to_take_) pending_.pop_back();
  queued_ = 0;
  work_.notify_all();
  progress_.notify_all();
}

void WriterPool::run_here(std::unique_ptr<WriterTask> task, bool needs_writer) {
  if (failure_) std::rethrow_exception(failure_);
  if (needs_writer) task->work();
  task->publish();
}

void WriterPool::submit(std::unique_ptr<WriterTask> task, bool needs_writer) {
  if (threads_.empty()) return run_here(std::move(task), needs_writer);
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return stopped_ || shedding_ || pending_.size() < max_pending_; });
  if (failure_) std::rethrow_exception(failure_);
  if (stopped_) return;
  Slot slot;
  slot.task = std::move(task);
  slot.state = needs_writer ? State::queued : State::done;
  if (!shedding_) {
    try {
      // On failure the slot keeps its task.
      Frugal frugal;
      pending_.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
      shedding_ = true;
    }
  }
  if (shedding_) {
    // The tasks held first, then this one: all in order.
    take_over(lock);
    lock.unlock();
    return run_here(std::move(slot.task), needs_writer);
  }
  skip_unworked();
  // A writer is woken only when those at work will not come round to the
  // task soon: each takes the next task as it finishes one, and waking a
  // sleeping thread costs about as much as writing a small picture.
  if (needs_writer) {
    ++queued_;
    const std::size_t busy = threads_.size() - idle_;
    if (idle_ > 0 && queued_ > busy) work_.notify_one();
  }
  publish_ready(lock);
  if (failure_) std::rethrow_exception(failure_);
}

void WriterPool::finish() {
  if (threads_.empty()) {
    if (failure_) std::rethrow_exception(failure_);
    return;
  }
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return failure_ || shedding_ || (pending_.empty() && !publishing_); });
  if (failure_) std::rethrow_exception(failure_);
  if (shedding_) take_over(lock);
}

void WriterPool::shed() {
  if (threads_.empty()) {
    if (failure_) std::rethrow_exception(failure_);
    return;
  }
  std::unique_lock lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
  shedding_ = true;
  work_.notify_all();
  take_over(lock);
}

void WriterPool::take_over(std::unique_lock<std::mutex>& lock) {
  // The room held back is the caller's from now on.
  spare_.release();
  progress_.wait(lock, [&] { return failure_ || (running_ == 0 && !publishing_); });
  closing_ = true;
  work_.notify_all();
  lock.unlock();
  for (platform::Thread& t : threads_) t.join();
  threads_.clear();
  restore_handler();
  lock.lock();
  if (failure_) std::rethrow_exception(failure_);
  // Nobody else is left to touch the tasks: each is worked, where a writer
  // did not do it or gave it back, and published, in order.
  while (!pending_.empty()) {
    Slot slot = std::move(pending_.front());
    pending_.pop_front();
    try {
      if (slot.error) std::rethrow_exception(slot.error);
      if (slot.state == State::queued) slot.task->work();
      slot.task->publish();
    } catch (...) {
      failure_ = std::current_exception();
      stopped_ = true;
      pending_.clear();
      throw;
    }
  }
  next_to_take_ = 0;
  queued_ = 0;
}

void WriterPool::skip_unworked() {
  while (next_to_take_ < pending_.size() && pending_[next_to_take_].state != State::queued) ++next_to_take_;
}

void WriterPool::writer_loop() {
  t_frugal = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return stopped_ || shedding_ || next_to_take_ < pending_.size(); });
    --idle_;
    if (stopped_ || shedding_) {
      // A stopped pool may still hold finished tasks to drop, a shedding
      // one tasks to work: the converter's thread deals with them once
      // every writer is gone.
      work_.wait(lock, [&] { return closing_; });
      return;
    }
    Slot* slot = &pending_[next_to_take_];
    ++next_to_take_;
    --queued_;
    skip_unworked();
    slot->state = State::running;
    ++running_;
    lock.unlock();
    std::exception_ptr error;
    bool out_of_memory = false;
    try {
      slot->task->work();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    --running_;
    if (out_of_memory) {
      // Given back, to be worked in the converter's thread once the
      // writers are gone.
      slot->state = State::queued;
      shedding_ = true;
      work_.notify_all();
      progress_.notify_all();
      continue;
    }
    slot->state = State::done;
    slot->error = std::move(error);
    publish_ready(lock);
    if (shedding_ && running_ == 0) progress_.notify_all();
  }
}

void WriterPool::publish_ready(std::unique_lock<std::mutex>& lock) {
  while (!publishing_ && !pending_.empty() && pending_.front().state == State::done) {
    Slot slot = std::move(pending_.front());
    pending_.pop_front();
    if (next_to_take_ > 0) --next_to_take_;
    const bool skip = stopped_;
    publishing_ = true;
    lock.unlock();
    std::exception_ptr error = std::move(slot.error);
    if (!error && !skip) {
      try {
        slot.task->publish();
      } catch (...) {
        error = std::current_exception();
      }
    }
    // A task dropped or published is destroyed outside the lock: closing a
    // file or removing a temporary holds up nobody.
    slot.task.reset();
    lock.lock();
    publishing_ = false;
    if (error && !skip) stop(std::move(error));
    progress_.notify_all();
  }
}

}  // namespace pak2bmp

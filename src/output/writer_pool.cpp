#include "output/writer_pool.hpp"

#include <exception>
#include <utility>

namespace pak2bmp {

WriterPool::WriterPool(int writers, std::size_t max_pending) : max_pending_(max_pending < 1 ? 1 : max_pending) {
  // Reserved first, so that no thread is left running when it cannot be.
  threads_.reserve(writers > 0 ? static_cast<std::size_t>(writers) : 0);
  for (int i = 0; i < writers; ++i) {
    // A system that gives fewer threads than asked for (a limit on
    // processes or on address space, or no memory for a thread's state)
    // gets fewer writers; one that gives none, a run in the caller's thread.
    try {
      threads_.emplace_back([this] { writer_loop(); });
    } catch (const std::exception&) {
      break;
    }
  }
}

WriterPool::~WriterPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    stopped_ = true;
  }
  work_.notify_all();
  progress_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Every task left is dropped here, after the writers are gone.
  pending_.clear();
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

void WriterPool::submit(std::unique_ptr<WriterTask> task, bool needs_writer) {
  if (threads_.empty()) {
    if (needs_writer) task->work();
    task->publish();
    return;
  }
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return stopped_ || pending_.size() < max_pending_; });
  if (failure_) std::rethrow_exception(failure_);
  if (stopped_) return;
  Slot slot;
  slot.task = std::move(task);
  slot.state = needs_writer ? State::queued : State::done;
  pending_.push_back(std::move(slot));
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
  if (threads_.empty()) return;
  std::unique_lock lock(mutex_);
  progress_.wait(lock, [&] { return failure_ || (pending_.empty() && !publishing_); });
  if (failure_) std::rethrow_exception(failure_);
}

void WriterPool::skip_unworked() {
  while (next_to_take_ < pending_.size() && pending_[next_to_take_].state != State::queued) ++next_to_take_;
}

void WriterPool::writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return stopped_ || next_to_take_ < pending_.size(); });
    --idle_;
    if (stopped_) {
      // A stopped pool may still hold finished tasks to drop; the
      // destructor drops them.
      if (closing_) return;
      work_.wait(lock, [&] { return closing_; });
      return;
    }
    Slot* slot = &pending_[next_to_take_];
    ++next_to_take_;
    --queued_;
    skip_unworked();
    slot->state = State::running;
    lock.unlock();
    std::exception_ptr error;
    try {
      slot->task->work();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    slot->state = State::done;
    slot->error = std::move(error);
    publish_ready(lock);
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

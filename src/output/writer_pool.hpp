#pragma once
// Writer threads behind the one converter: the converter hands in tasks in
// output order; each task's work (encoding a picture and writing it to its
// temporary) runs on whichever writer is free, and each task's publication
// (putting the file under its name, a console line) runs in the order the
// tasks were handed in, one at a time, once every earlier task has been
// published. What reaches the disk and the console is therefore the same,
// in the same order, however many writers there are and however they are
// timed.
//
// The first task whose work or publication fails (throws) stops the pool:
// no later task is started or published, every task not published is
// dropped (destroyed, which removes its temporary), and the failure is
// thrown again in the converter's thread, from the next submit() or from
// finish(). Being decided at publication, in output order, the failure
// named is always the first one in output order, whatever the timing.
// Exceptions never leave a writer thread.
//
// At most `max_pending` tasks are held (handed in but not yet published),
// besides the one being published; submit() waits while that many are. With no writers every task is worked
// and published at once in the converter's thread, as a run without the
// pool would.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pak2bmp {

class WriterTask {
 public:
  virtual ~WriterTask() = default;
  // On a writer thread; may throw. Not called once the pool has stopped.
  virtual void work() {}
  // In output order, after every earlier task was published; may throw.
  virtual void publish() = 0;
};

class WriterPool {
 public:
  // Starts up to `writers` threads (as many as the system gives: none at
  // all means every task runs in the caller).
  WriterPool(int writers, std::size_t max_pending);
  // Stops, joins the writers and drops every task not published.
  ~WriterPool();
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // The next task in output order. `needs_writer` false: the task has no
  // work, only a publication (a console line). Throws the pool's failure
  // once it has stopped.
  void submit(std::unique_ptr<WriterTask> task, bool needs_writer = true);
  // Waits until every task handed in is published; throws the failure
  // that stopped the pool, if one did.
  void finish();

  // The writer threads running (0: every task runs in the caller).
  int writers() const { return static_cast<int>(threads_.size()); }

 private:
  enum class State { queued, running, done };
  struct Slot {
    std::unique_ptr<WriterTask> task;
    State state = State::queued;
    std::exception_ptr error;
  };

  void writer_loop();
  // Moves next_to_take_ past tasks without work, which no writer takes:
  // it then indexes a queued task or the end.
  void skip_unworked();
  // Publishes the finished tasks at the front, in order, while no other
  // thread is doing so. Called with `lock` held; returns with it held.
  void publish_ready(std::unique_lock<std::mutex>& lock);
  // Stops the pool with `error` (the first failure only); drops the queued tasks.
  void stop(std::exception_ptr error);

  const std::size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable work_;      // writers wait on it: a task to take, or the pool stopped
  std::condition_variable progress_;  // submit() and finish() wait on it: a task published, or the pool stopped
  std::deque<Slot> pending_;         // in output order, the next to publish first
  std::size_t next_to_take_ = 0;     // index in pending_ of the first task no writer took
  std::size_t queued_ = 0;  // tasks with work that no writer took yet
  std::size_t idle_ = 0;    // writers waiting for work
  bool publishing_ = false;
  bool stopped_ = false;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace pak2bmp

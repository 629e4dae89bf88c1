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
// Memory that runs out in a task's work is not such a failure while the
// pool has writers (in a publication it is): the writers are what the run
// can do without. A writer whose work runs out
// of memory gives its task back and the pool sheds its writers: each ends
// once its task is done, and the converter's thread, at its next submit()
// or finish(), joins them all (their stacks go with them), then works and
// publishes every task held, in order, and every later task at once, as a
// run without writers does. The same happens when the converter cannot get
// the memory to hand a task in (shed()). Only memory that runs out then, as
// it would in a run without writers, fails the run.
//
// What the writers leave behind when they go (free memory the allocator
// keeps in pieces, the pool's own records) would still make such a run need
// a little more than one without writers. So a pool with writers holds back
// some address space (kSpareBytes) and gives it back when it sheds them.
// While it holds it, memory that runs out in the converter's own work (not
// in handing in a task) takes it at once (a new-handler) and the writers go
// at the next task; memory that runs out in a writer or in handing a task
// in (Frugal) never takes it.
//
// At most `max_pending` tasks are held (handed in but not yet published),
// besides the one being published; submit() waits while that many are. With no writers every task is worked
// and published at once in the converter's thread, as a run without the
// pool would.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/thread.hpp"

namespace pak2bmp {

class WriterTask {
 public:
  virtual ~WriterTask() = default;
  // On a writer thread; may throw. Not called once the pool has stopped.
  // When it throws std::bad_alloc it leaves the task as it was before the
  // call: the pool calls it again, in the converter's thread.
  virtual void work() {}
  // In output order, after every earlier task was published; may throw.
  virtual void publish() = 0;
};

class WriterPool {
 public:
  // Address space held back while there are writers.
  static constexpr std::size_t kSpareBytes = std::size_t{2} << 20;

  // In its scope, memory that runs out on this thread throws at once: what
  // is allocated there the run can do without.
  class Frugal {
   public:
    Frugal();
    ~Frugal();
    Frugal(const Frugal&) = delete;
    Frugal& operator=(const Frugal&) = delete;

   private:
    bool was_;
  };

  // Starts up to `writers` threads with small stacks (as many as the system
  // gives: none at all means every task runs in the caller).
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
  // The caller ran out of memory making the next task: sheds the writers
  // as above, here and now. Throws the pool's failure, if it has one, or
  // what working and publishing the tasks held throws.
  void shed();
  // Whether memory ran out in the converter's own work while the pool had
  // writers: the caller should shed() before the next task.
  bool memory_ran_short() const { return memory_short_.load(); }

  // The writer threads running (0: every task runs in the caller). Called in
  // the converter's thread only.
  int writers() const { return static_cast<int>(threads_.size()); }

 private:
  enum class State { queued, running, done };
  struct Slot {
    std::unique_ptr<WriterTask> task;
    State state = State::queued;
    std::exception_ptr error;
  };

  static void* run_writer(void* pool);
  static void on_memory_short();
  // Puts back the new-handler that was there before the pool's.
  void restore_handler();
  void writer_loop();
  // Moves next_to_take_ past tasks without work, which no writer takes:
  // it then indexes a queued task or the end.
  void skip_unworked();
  // Publishes the finished tasks at the front, in order, while no other
  // thread is doing so. Called with `lock` held; returns with it held.
  void publish_ready(std::unique_lock<std::mutex>& lock);
  // Stops the pool with `error` (the first failure only); drops the queued tasks.
  void stop(std::exception_ptr error);
  // Once shedding_: waits for the writers at work, joins every writer, and
  // works and publishes the tasks held, in order. Called with `lock` held;
  // returns with it held and the pool without writers.
  void take_over(std::unique_lock<std::mutex>& lock);
  // A task worked and published in the caller, the pool having no writers.
  void run_here(std::unique_ptr<WriterTask> task, bool needs_writer);

  const std::size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable work_;      // writers wait on it: a task to take, or the pool stopped
  std::condition_variable progress_;  // submit() and finish() wait on it: a task published, or the pool stopped
  std::deque<Slot> pending_;         // in output order, the next to publish first
  std::size_t next_to_take_ = 0;     // index in pending_ of the first task no writer took
  std::size_t queued_ = 0;  // tasks with work that no writer took yet
  std::size_t idle_ = 0;    // writers waiting for work
  std::size_t running_ = 0;  // tasks being worked by writers
  bool publishing_ = false;
  bool stopped_ = false;
  bool shedding_ = false;  // memory ran out: writers take no more tasks
  bool closing_ = false;
  std::exception_ptr failure_;
  platform::SpareAddressSpace spare_;
  std::atomic<bool> memory_short_{false};
  bool handler_set_ = false;
  std::new_handler previous_handler_ = nullptr;
  std::vector<platform::Thread> threads_;
};

}  // namespace pak2bmp

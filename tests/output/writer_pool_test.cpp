#include "output/writer_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pak2bmp {
namespace {

// What the tasks of one test did, shared by them.
struct Log {
  std::mutex m;
  std::vector<int> published;  // in the order publish() ran
  std::vector<int> dropped;    // destroyed without being published
  std::atomic<int> alive{0}, most_alive{0}, publishing{0};
  bool overlapped = false;  // two publications at once
  std::thread::id converter = std::this_thread::get_id();
};

// Task `n`: sleeps `work_us` in its work, and throws there (or in its
// publication) when told to.
class Task final : public WriterTask {
 public:
  enum class Fail { no, in_work, in_publish, memory, memory_on_a_writer };
  Task(Log& log, int n, int work_us, Fail fail = Fail::no) : log_(log), n_(n), work_us_(work_us), fail_(fail) {
    const int now = ++log_.alive;
    int most = log_.most_alive.load();
    while (now > most && !log_.most_alive.compare_exchange_weak(most, now)) {
    }
  }
  ~Task() override {
    if (!published_) {
      std::lock_guard lock(log_.m);
      log_.dropped.push_back(n_);
    }
    --log_.alive;
  }
  void work() override {
    std::this_thread::sleep_for(std::chrono::microseconds(work_us_));
    if (fail_ == Fail::in_work) throw std::runtime_error("task " + std::to_string(n_));
    if (fail_ == Fail::memory) throw std::bad_alloc();
    if (fail_ == Fail::memory_on_a_writer && std::this_thread::get_id() != log_.converter) throw std::bad_alloc();
  }
  void publish() override {
    if (++log_.publishing > 1) log_.overlapped = true;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    --log_.publishing;
    if (fail_ == Fail::in_publish) throw std::runtime_error("task " + std::to_string(n_));
    published_ = true;
    std::lock_guard lock(log_.m);
    log_.published.push_back(n_);
  }

 private:
  Log& log_;
  int n_, work_us_;
  Fail fail_;
  bool published_ = false;
};

// Later tasks finish their work first (the first of each eight sleeps
// longest); tasks 5 and 11 have no work, only a publication.
int work_time(int n) { return 100 * (8 - n % 8); }

// Every task is published once, in the order handed in, one at a time, and
// no more than the bound are held at once, whatever the number of writers
// and however their work is timed.
TEST(WriterPool, PublishesInOrderOneAtATimeWithinTheBound) {
  for (const int writers : {0, 1, 4, 16}) {
    SCOPED_TRACE(writers);
    Log log;
    {
      WriterPool pool(writers, 6);
      EXPECT_EQ(pool.writers(), writers);
      for (int n = 0; n < 40; ++n) pool.submit(std::make_unique<Task>(log, n, work_time(n)), n != 5 && n != 11);
      pool.finish();
      std::vector<int> expected(40);
      for (int n = 0; n < 40; ++n) expected[static_cast<std::size_t>(n)] = n;
      EXPECT_EQ(log.published, expected);
    }
    EXPECT_TRUE(log.dropped.empty());
    EXPECT_FALSE(log.overlapped);
    // The pool's six, the one being published (no longer held) and the one
    // being handed in.
    EXPECT_LE(log.most_alive.load(), writers == 0 ? 1 : 8);
    EXPECT_EQ(log.alive.load(), 0);
  }
}

// Tasks 9 and 5 fail; 9 is done long before 5. The failure thrown is
// task 5's, the first in output order; the tasks before it are published
// and every later one dropped; the next submit() throws it too. So for a
// failure of the work and of the publication, and for memory that runs out
// wherever the work is tried (given back by a writer, it runs out again in
// the converter's thread).
TEST(WriterPool, TheFirstFailureInOutputOrderStopsEverything) {
  for (const Task::Fail fail : {Task::Fail::in_work, Task::Fail::in_publish, Task::Fail::memory}) {
    for (const int writers : {0, 8}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(fail)) + " with " + std::to_string(writers) + " writers");
      Log log;
      std::string caught;
      {
        WriterPool pool(writers, 16);
        try {
          for (int n = 0; n < 16; ++n) {
            pool.submit(std::make_unique<Task>(log, n, n == 5 ? 20000 : 50,
                                               n == 5 || n == 9 ? fail : Task::Fail::no));
          }
          pool.finish();
        } catch (const std::bad_alloc&) {
          caught = "memory";
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
        if (writers > 0) {
          EXPECT_THROW(pool.submit(std::make_unique<Task>(log, 99, 0)), std::exception);
        }
      }
      EXPECT_EQ(caught, fail == Task::Fail::memory ? "memory" : "task 5");
      EXPECT_EQ(log.published, (std::vector<int>{0, 1, 2, 3, 4}));
      EXPECT_EQ(log.alive.load(), 0);
      for (const int n : log.dropped) EXPECT_GE(n, 5);
    }
  }
}

// Memory that runs out in a writer's work is not a failure: the writer gives
// its task back, the writers go, and the converter's thread works that task
// and every other one held, in order, then every later one itself. So too
// when the converter cannot make a task (shed()). Nothing is dropped.
TEST(WriterPool, MemoryThatRunsOutShedsTheWritersAndLosesNothing) {
  for (const bool by_the_converter : {false, true}) {
    SCOPED_TRACE(by_the_converter ? "shed by the converter" : "given back by a writer");
    Log log;
    {
      WriterPool pool(8, 16);
      ASSERT_EQ(pool.writers(), 8);
      for (int n = 0; n < 40; ++n) {
        if (by_the_converter && n == 12) pool.shed();
        const bool short_of_memory = !by_the_converter && (n == 9 || n == 10 || n == 30);
        pool.submit(std::make_unique<Task>(log, n, work_time(n),
                                           short_of_memory ? Task::Fail::memory_on_a_writer : Task::Fail::no),
                    n != 5 && n != 11);
      }
      pool.finish();
      EXPECT_EQ(pool.writers(), 0);
    }
    std::vector<int> expected(40);
    for (int n = 0; n < 40; ++n) expected[static_cast<std::size_t>(n)] = n;
    EXPECT_EQ(log.published, expected);
    EXPECT_TRUE(log.dropped.empty());
    EXPECT_FALSE(log.overlapped);
    EXPECT_EQ(log.alive.load(), 0);
  }
}

// While a pool has writers, memory that runs out in the converter's own
// work (the new-handler the pool puts in place) takes the address space the
// pool holds back, once, and asks for the writers to go; in a Frugal scope
// it throws at once. Once the pool shed its writers, or is gone, the earlier
// handler is back.
TEST(WriterPool, TheConverterGetsTheSpareRoomOnce) {
  const std::new_handler before = std::get_new_handler();
  {
    WriterPool pool(2, 4);
    ASSERT_EQ(pool.writers(), 2);
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, before);
    {
      WriterPool::Frugal frugal;
      EXPECT_THROW(handler(), std::bad_alloc);
    }
    EXPECT_FALSE(pool.memory_ran_short());
    EXPECT_NO_THROW(handler());  // the room held back is given
    EXPECT_TRUE(pool.memory_ran_short());
    EXPECT_THROW(handler(), std::bad_alloc);  // and there is no more
    pool.shed();
    EXPECT_EQ(pool.writers(), 0);
    EXPECT_EQ(std::get_new_handler(), before);
  }
  {
    WriterPool pool(2, 4);
    EXPECT_NE(std::get_new_handler(), before);
  }
  EXPECT_EQ(std::get_new_handler(), before);
}

// A pool destroyed while tasks are held (the converter stopped for a reason
// of its own) drops them without publishing and without waiting for ever.
TEST(WriterPool, DestroyedWithTasksHeldDropsThem) {
  Log log;
  {
    WriterPool pool(4, 8);
    for (int n = 0; n < 8; ++n) pool.submit(std::make_unique<Task>(log, n, 2000));
  }
  EXPECT_EQ(log.alive.load(), 0);
  EXPECT_EQ(log.published.size() + log.dropped.size(), 8u);
  for (std::size_t i = 0; i < log.published.size(); ++i) EXPECT_EQ(log.published[i], static_cast<int>(i));
}

}  // namespace
}  // namespace pak2bmp

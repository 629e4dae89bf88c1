#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pak2bmp::platform {
namespace {

struct Seen {
  std::atomic<int> runs{0};
  std::uintptr_t stack_at = 0;  // an address on the thread's stack
};

void* record(void* context) {
  auto* seen = static_cast<Seen*>(context);
  // Most of the stack asked for can be used: 200 KiB of the 256 (or more) a
  // writer gets.
  volatile char frame[200 * 1024];
  std::memset(const_cast<char*>(frame), 1, sizeof frame);
  seen->stack_at = reinterpret_cast<std::uintptr_t>(&frame[0]);
  ++seen->runs;
  return nullptr;
}

// A thread runs its body once on a stack of its own, and join() waits for
// it; a thread moved keeps running under its new owner; one that was never
// started joins at once.
TEST(Thread, RunsOnItsOwnStackAndJoins) {
  std::vector<Seen> seen(4);
  std::vector<Thread> threads;
  for (Seen& s : seen) {
    Thread t;
    ASSERT_TRUE(t.start(&record, &s, kWriterStackBytes));
    EXPECT_TRUE(t.running());
    threads.push_back(std::move(t));
  }
  for (Thread& t : threads) t.join();
  for (Thread& t : threads) EXPECT_FALSE(t.running());
  for (const Seen& s : seen) EXPECT_EQ(s.runs.load(), 1);
  const auto here = reinterpret_cast<std::uintptr_t>(&seen);
  for (const Seen& s : seen) EXPECT_NE(s.stack_at, here);
  Thread never;
  never.join();
  EXPECT_FALSE(never.running());
}

// A stack the system has no room for: no thread, nothing held, and the
// Thread can be started later.
TEST(Thread, NoRoomForTheStackStartsNothing) {
  Seen seen;
  Thread t;
  EXPECT_FALSE(t.start(&record, &seen, std::size_t{1} << (sizeof(void*) == 8 ? 46 : 31)));
  EXPECT_FALSE(t.running());
  ASSERT_TRUE(t.start(&record, &seen, kWriterStackBytes));
  t.join();
  EXPECT_EQ(seen.runs.load(), 1);
}

// Address space held back is given back once.
TEST(SpareAddressSpace, HeldAndGivenBackOnce) {
  SpareAddressSpace spare;
  EXPECT_FALSE(spare.release());
  ASSERT_TRUE(spare.hold(std::size_t{2} << 20));
  EXPECT_FALSE(spare.hold(4096));  // one at a time
  EXPECT_TRUE(spare.release());
  EXPECT_FALSE(spare.release());
  EXPECT_TRUE(spare.hold(4096));
}

}  // namespace
}  // namespace pak2bmp::platform

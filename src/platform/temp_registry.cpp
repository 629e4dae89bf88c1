#include "platform/temp_registry.hpp"

#include <array>
#include <atomic>

namespace pak2bmp::platform {

namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2, kTaken = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[kTempNameBytes] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

std::array<Slot, kTempSlots> slots;

}  // namespace

int enlist_temporary(int folder, std::string_view name) noexcept {
  if (name.empty() || name.size() >= kTempNameBytes) return -1;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    int expected = kFree;
    if (!s.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    s.folder = folder;
    name.copy(s.name, name.size());
    s.name[name.size()] = '\0';
    s.state.store(kLive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void strike_temporary(int slot) noexcept {
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size()) return;
  int expected = kLive;
  // Fails only when the handler has taken the slot: the process is ending.
  slots[static_cast<std::size_t>(slot)].state.compare_exchange_strong(expected, kFree, std::memory_order_release);
}

void remove_live_temporaries(void (*remove)(int folder, const char* name)) noexcept {
  for (Slot& s : slots) {
    int expected = kLive;
    if (s.state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) remove(s.folder, s.name);
  }
}

std::size_t live_temporaries() noexcept {
  std::size_t n = 0;
  for (const Slot& s : slots) n += s.state.load(std::memory_order_acquire) == kLive ? 1 : 0;
  return n;
}

}  // namespace pak2bmp::platform

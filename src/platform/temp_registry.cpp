#include "platform/temp_registry.hpp"

#include <array>
#include <atomic>

namespace pak2bmp::platform {

namespace {

// free -> filling (the owner writes the name) -> making (the owner makes
// the file) -> made -> free; the handler takes a made slot, or a making one
// of its own thread, which it interrupted.
enum SlotState : int { kFree = 0, kFilling = 1, kMaking = 2, kMade = 3, kTaken = 4 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<const void*> owner{nullptr};  // the thread_token of the thread that enlisted it
  int folder = -1;
  char name[kTempNameBytes] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<const void*>::is_always_lock_free, "the signal handler needs lock-free owners");

std::array<Slot, kTempSlots> slots;
std::atomic<bool> closed{false};

// Its address tells the threads apart, so that a handler knows a making
// slot of the thread it interrupted (and does not wait for itself).
thread_local char thread_token;

bool is_slot(int slot) { return slot >= 0 && static_cast<std::size_t>(slot) < slots.size(); }

}  // namespace

int enlist_temporary(int folder, std::string_view name) noexcept {
  if (closed.load()) return kTempsClosed;
  if (name.empty() || name.size() >= kTempNameBytes) return kNoTempSlot;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    int expected = kFree;
    if (!s.state.compare_exchange_strong(expected, kFilling)) continue;
    s.owner.store(&thread_token, std::memory_order_relaxed);
    s.folder = folder;
    name.copy(s.name, name.size());
    s.name[name.size()] = '\0';
    s.state.store(kMaking);
    // Sequentially consistent with the handler's closing and its pass:
    // either the pass sees this slot making (and waits for the file), or
    // this load sees the list closed and the file is never made. A slot the
    // pass sees filling is always of the second kind.
    if (closed.load()) {
      s.state.store(kFree);
      return kTempsClosed;
    }
    return static_cast<int>(i);
  }
  return kNoTempSlot;
}

void temporary_made(int slot) noexcept {
  if (!is_slot(slot)) return;
  int expected = kMaking;
  slots[static_cast<std::size_t>(slot)].state.compare_exchange_strong(expected, kMade);
}

void strike_temporary(int slot) noexcept {
  if (!is_slot(slot)) return;
  Slot& s = slots[static_cast<std::size_t>(slot)];
  // Fails only when the handler has taken the slot: the process is ending.
  int expected = kMade;
  if (!s.state.compare_exchange_strong(expected, kFree) && expected == kMaking) {
    s.state.compare_exchange_strong(expected, kFree);
  }
}

void remove_live_temporaries(void (*remove)(int folder, const char* name), void (*pause)(), int max_pauses) noexcept {
  closed.store(true);
  for (Slot& s : slots) {
    for (;;) {
      int state = s.state.load();
      const bool own = state == kMaking && s.owner.load(std::memory_order_relaxed) == &thread_token;
      // A making slot of this thread may have its file (the call that makes
      // it may have returned); it will not be made later.
      if (state == kMade || own) {
        if (s.state.compare_exchange_strong(state, kTaken)) {
          remove(s.folder, s.name);
          break;
        }
        continue;  // struck or made meanwhile: look again
      }
      if (state == kMaking && pause != nullptr && max_pauses > 0) {
        --max_pauses;
        pause();
        continue;
      }
      break;
    }
  }
}

std::size_t live_temporaries() noexcept {
  std::size_t n = 0;
  for (const Slot& s : slots) {
    const int state = s.state.load(std::memory_order_acquire);
    n += state == kMaking || state == kMade ? 1 : 0;
  }
  return n;
}

}  // namespace pak2bmp::platform

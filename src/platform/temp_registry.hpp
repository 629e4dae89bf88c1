#pragma once
// The named temporaries that exist right now, kept where a signal handler
// can reach them: a fixed table of slots, each a folder handle and a name,
// claimed and given back with atomic operations only (no lock, no
// allocation), so that the handler may remove every one of them however many
// pictures are in flight on however many threads.
//
// A name is enlisted before its file is made, marked made once the call
// that makes it has returned, and struck once the file is renamed or
// removed. The handler first closes the list, so that no later name is
// enlisted (its file is then never made), then removes every made name, and
// waits for each one that a thread is making at that moment: a file made
// after the handler passed its slot would outlive the process. Removing a
// name that is not, or no longer, there does nothing. Only when every slot
// is in use is a temporary left behind; the next run's sweep removes it.

#include <cstddef>
#include <string_view>

namespace pak2bmp::platform {

inline constexpr std::size_t kTempSlots = 128;
inline constexpr std::size_t kTempNameBytes = 256;  // a name of one path component and its NUL

// What enlist_temporary returns besides a slot.
inline constexpr int kNoTempSlot = -1;    // no slot free, or the name does not fit: make the file anyway
inline constexpr int kTempsClosed = -2;  // the process is ending: do not make the file

// Enlists the temporary `name` of the folder `folder` (a directory handle,
// or -1 for a name that is a whole path), about to be made by the calling
// thread. Returns its slot, kNoTempSlot or kTempsClosed.
int enlist_temporary(int folder, std::string_view name) noexcept;

// The file of an enlisted name exists now (or its making failed and the
// slot is about to be struck). Nothing happens for a value that is no slot.
void temporary_made(int slot) noexcept;

// Gives the slot back once its temporary has been renamed or removed.
// Nothing happens for a value that is no slot.
void strike_temporary(int slot) noexcept;

// Async-signal-safe: closes the list, then calls `remove` for every
// temporary, each once, calling `pause` (which must be async-signal-safe
// too) while another thread is still making one, at most `max_pauses`
// times in all. The slots stay taken, for the process is ending.
void remove_live_temporaries(void (*remove)(int folder, const char* name), void (*pause)() = nullptr,
                             int max_pauses = 0) noexcept;

// How many temporaries are enlisted now (for tests).
std::size_t live_temporaries() noexcept;

}  // namespace pak2bmp::platform

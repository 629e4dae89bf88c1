#pragma once
// The named temporaries that exist right now, kept where a signal handler
// can reach them: a fixed table of slots, each a folder handle and a name,
// claimed and given back with atomic operations only (no lock, no
// allocation), so that the handler may remove every one of them however many
// pictures are in flight on however many threads.
//
// A slot is free, being filled by its owner, live, or taken by the handler.
// Only the owner writes a slot (while filling it) and only the handler reads
// a live one after taking it, so the handler never sees a name half written.
// A name is enlisted before its file is made and struck once the file is
// renamed or removed, so that a signal at any moment finds it (removing a
// name that is not, or no longer, there does nothing). Only when every slot
// is in use is a temporary left behind; the next run's sweep removes it.

#include <cstddef>
#include <string_view>

namespace pak2bmp::platform {

inline constexpr std::size_t kTempSlots = 128;
inline constexpr std::size_t kTempNameBytes = 256;  // a name of one path component and its NUL

// Enlists the temporary `name` of the folder `folder` (a directory handle,
// or -1 for a name that is a whole path). Returns its slot, or -1 when no
// slot is free or the name does not fit.
int enlist_temporary(int folder, std::string_view name) noexcept;

// Gives the slot back once its temporary has been renamed or removed.
// Nothing happens for -1.
void strike_temporary(int slot) noexcept;

// Async-signal-safe: calls `remove` for every live temporary, each once; the
// slots stay taken, for the process is ending.
void remove_live_temporaries(void (*remove)(int folder, const char* name)) noexcept;

// How many temporaries are enlisted now (for tests).
std::size_t live_temporaries() noexcept;

}  // namespace pak2bmp::platform

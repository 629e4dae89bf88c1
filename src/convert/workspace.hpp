#pragma once
// The shared workspace of one run: the entry being converted, the canvas the
// picture is assembled on, the sheet being placed, the index, the palette and
// the picture size. The run allocates it once and passes it by reference;
// nothing else owns picture memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <span>
#include <vector>

#include "base/archive.hpp"
#include "base/fields.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

inline constexpr std::size_t kEntryBufSize = 0xD4000;   // 868,352
inline constexpr std::size_t kCanvasSize = 0x4B000;     // 307,200
inline constexpr std::size_t kSheetBufSize = 0x4B000;   // 307,200
inline constexpr std::size_t kIndexSize = 0x15E8;       // 5,608

// The allocator of the workspace's large buffers: zeroed memory from the
// system (calloc), whose elements are not written again when the buffer is
// made, so that a page a run never touches costs nothing (most of entry_buf
// for most entries). A buffer is made at its full size and never resized:
// a resize within its capacity would not zero the bytes it adds.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // An element made without a value keeps the zero it was given.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

using WorkBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

struct Workspace {
  // Allocates the buffers in the order entry_buf, canvas, sheet_buf,
  // index_table, all zeroed. Throws std::bad_alloc when memory is short.
  Workspace();

  WorkBytes entry_buf;
  WorkBytes canvas;
  WorkBytes sheet_buf;
  std::vector<std::uint8_t> index_table;
  std::array<std::uint8_t, kPaletteBytes> palette{};  // 256 colour words

  std::int32_t img_width = 0;
  std::int32_t img_height = 0;

  // False while a converter walks past a picture that is not wanted (see
  // Sink::wanted): the steps then make only the changes a later picture can
  // see, every write into sheet_buf, and check the rest without doing it, so
  // that the walk takes the same turns as when the picture is made.
  bool drawing = true;

  // The open archive; set by the run (or a test) before a converter runs.
  std::unique_ptr<Archive> pak;

  // How many bytes of entry_buf the current entry actually filled, and how
  // many bytes of index_table the index file filled.
  std::size_t entry_len = 0;
  std::size_t index_len = 0;

  // The bytes of the current entry that were actually loaded. Every field of
  // an entry is read from this span, never from entry_buf as a whole.
  Bytes entry() const { return Bytes(entry_buf).first(entry_len); }
};

}  // namespace pak2bmp

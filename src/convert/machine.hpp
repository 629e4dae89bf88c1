#pragma once
// The operations the archives are made of, as a walk of one archive takes
// them: load an entry, read its fields, decode a packed sheet, copy an
// unpacked block, take a palette, clear the canvas, place a rectangle of the
// sheet, finish a picture. Each archive's schedule and layouts are written
// once, as a walk over this interface (convert/op.cpp, etc.cpp, adv.cpp);
// the walk decides every turn and every fault and does not know what the
// operations do. Two machines run it:
//
// - the drawing machine (convert/drawing.hpp) does them on the Workspace and
//   hands each finished picture, or its refusal, to a sink: the conversion;
// - the repacker's recording machine (pack/recording.hpp) notes, for every
//   pixel and colour word, which byte of which block it comes from.
//
// The walk checks every bound before it asks for an operation: a machine
// is never asked to read or write outside the entry or its buffers.

#include <cstdint>

#include "base/fields.hpp"
#include "convert/fault.hpp"
#include "convert/sink.hpp"
#include "imaging/blit.hpp"
#include "imaging/flagrun.hpp"

namespace pak2bmp {

struct Schedule;

// How a picture reaches a block of its entry.
enum class RefKind : std::uint8_t {
  field,  // through the 24-bit offset at entry byte `at`: the block could be pointed elsewhere
  fixed,  // the block starts at entry byte `at` itself and cannot move
};

// A block of the loaded entry: a packed sheet, or an unpacked image block.
struct BlockRef {
  RefKind kind = RefKind::field;
  std::uint32_t at = 0;       // the offset field, or the fixed start
  std::uint64_t offset = 0;   // where the block starts in the entry
  std::uint32_t extent = 0;   // unpacked blocks: the bytes of it that pictures read
  // Slot 0 of a directory: the lowest byte of its offset is entry byte 0,
  // the directory length, so the offset can change only with that byte kept.
  bool low_byte_kept = false;
};

// Where a packed block is decoded to: the sheet buffer, or (the ETC packed
// pictures) the canvas itself.
enum class Buffer : std::uint8_t { sheet, canvas };

// What a walk carries from one entry to the next besides the machine's
// buffers: the output number of the entry's first picture, and whether the
// entry before took a palette (ADV entry 793 is written with that palette).
// A walk that consults the latter is noted, so that a walk of one entry
// alone can tell that its outcome rests on the entry before.
class Carry {
 public:
  int next_number = 0;

  void set_palette_taken(bool taken) { palette_taken_ = taken; }
  bool previous_palette_taken() {
    consulted_ = true;
    return palette_taken_;
  }
  bool consulted() const { return consulted_; }
  // What the entry just walked left, without consulting it.
  bool palette_taken() const { return palette_taken_; }

 private:
  bool palette_taken_ = false;
  bool consulted_ = false;
};

class Machine {
 public:
  explicit Machine(const Schedule& schedule) : schedule_(schedule) {}
  virtual ~Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const Schedule& schedule() const { return schedule_; }

  // The countdown at the start of step j, before anything of it is read.
  virtual void countdown(int j) = 0;
  // Brings entry j in, as far as it exists, and gives its loaded bytes,
  // valid until the next load. The walk reads every field from them.
  virtual Bytes load(int j) = 0;
  // The walk read entry bytes [at, at + n) of the loaded entry as a field.
  virtual void field(std::uint64_t at, std::uint64_t n) = 0;
  // A warning about entry j as a whole.
  virtual void warn(int j, const Fault& fault) = 0;

  // Whether picture `number` is wanted, and whether the pictures walked
  // from now on are drawn: one that is not is only checked, except for what
  // a later picture can see (every write into the sheet buffer).
  virtual bool wanted(int number) = 0;
  virtual void drawing(bool on) = 0;

  // Decodes the packed block (inside the entry) into `into`.
  virtual UnpackResult decode(const BlockRef& block, Buffer into) = 0;
  // Copies the first n bytes of the unpacked block into the sheet buffer.
  virtual void copy_to_sheet(const BlockRef& block, std::uint64_t n) = 0;
  // Canvas bytes [0, n) become bytes [from, from + n) of the unpacked block.
  virtual void copy_to_canvas(const BlockRef& block, std::uint64_t from, std::uint64_t n) = 0;
  // Canvas bytes [0, n) become canvas bytes [from, from + n): a block
  // decoded into the canvas moved down over its own header.
  virtual void shift_canvas(std::uint64_t from, std::uint64_t n) = 0;
  // The palette becomes the 512 bytes at `at` of the unpacked block, or the
  // last 512 of the `length` bytes last decoded into `buffer`.
  virtual void palette_from_block(const BlockRef& block, std::uint64_t at) = 0;
  virtual void palette_from_decoded(Buffer buffer, std::uint32_t length) = 0;

  // Sets the first n bytes of the canvas (at most all of it) to index 0.
  virtual void clear(std::uint64_t n) = 0;
  // The size of the picture being made; its width is the canvas row length.
  virtual void size(std::int32_t width, std::int32_t height) = 0;
  // Places a rectangle of the sheet buffer on the canvas, index 0
  // transparent; false when any of its pixels lies outside either buffer
  // (those are not drawn).
  virtual bool place(const SheetRect& rect) = 0;
  // The picture as made so far, or refused for `why`; it uses up its
  // output number either way.
  virtual void finish(const PictureInfo& info, const Fault& why) = 0;

 private:
  const Schedule& schedule_;
};

}  // namespace pak2bmp

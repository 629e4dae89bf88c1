#pragma once
// The recording machine: runs an archive's walk (the converter itself, see
// convert/machine.hpp) and, instead of drawing, notes where every value of
// every picture comes from, which fills the archive's model (model.hpp).
//
// It keeps what the drawing machine keeps, as sources instead of values:
// the sheet buffer's history as a staircase of layers (the buffer is never
// cleared, so a rectangle that reads behind its sheet reads what earlier
// decodes left there), the canvas operations since the canvas was last
// cleared, the palette's source and the picture size.

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "convert/machine.hpp"
#include "pack/model.hpp"

namespace pak2bmp::pack {

class RecordingMachine final : public Machine {
 public:
  // Records into `model` (whose schedule is the one walked) the archive
  // `archive` with the index bytes `index` (as far as the file goes).
  RecordingMachine(ArchiveModel& model, Bytes archive, Bytes index);

  void countdown(int) override {}
  Bytes load(int j) override;
  void field(std::uint64_t at, std::uint64_t n) override;
  void warn(int, const Fault&) override {}
  // Every picture is recorded, and drawn as if wanted.
  bool wanted(int) override { return true; }
  void drawing(bool) override {}
  UnpackResult decode(const BlockRef& block, Buffer into) override;
  void copy_to_sheet(const BlockRef& block, std::uint64_t n) override;
  void copy_to_canvas(const BlockRef& block, std::uint64_t from, std::uint64_t n) override;
  void shift_canvas(std::uint64_t from, std::uint64_t n) override;
  void palette_from_block(const BlockRef& block, std::uint64_t at) override;
  void palette_from_decoded(Buffer buffer, std::uint32_t length) override;
  void clear(std::uint64_t n) override;
  void size(std::int32_t width, std::int32_t height) override;
  bool place(const SheetRect& rect) override;
  void finish(const PictureInfo& info, const Fault& why) override;

 private:
  // The reference of the loaded entry through `block`; the same field (or
  // fixed start) always gives the same reference.
  RefId ref(const BlockRef& block);
  // An unpacked block: a reference into the entry's own bytes.
  RefId raw_ref(const BlockRef& block);
  // A new canvas operation; earlier copies it covers are cut back to what
  // still shows.
  void add_copy(std::uint32_t at, std::uint32_t count, Src src);

  // What was last decoded into a buffer: the block (a byte source at its
  // position 0, or unknown when the decode failed) and its length.
  struct Decoded {
    Src block = Src::unknown();
    std::uint32_t length = 0;
  };

  ArchiveModel& m_;
  Bytes archive_;
  Bytes index_;
  int entry_ = -1;              // the loaded entry
  std::vector<Layer> stairs_;   // the sheet buffer, top layer first
  std::vector<Op> ops_;         // canvas operations since the last clear
  std::uint64_t cleared_ = 0;   // canvas bytes 0 before the first of them
  std::int32_t width_ = 0, height_ = 0;
  Src palette_ = Src::unknown();
  Decoded in_sheet_, in_canvas_;
  std::map<std::tuple<int, RefKind, std::uint32_t>, RefId> ref_of_;
  std::map<std::pair<int, std::uint64_t>, StorageId> packed_of_;
};

}  // namespace pak2bmp::pack

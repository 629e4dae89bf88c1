#pragma once
// The steps the model's walks share, each mirroring the converter's step of
// the same name: loading an entry, decoding a packed sheet into the sheet
// buffer or the canvas, copying an unpacked half into the sheet buffer,
// clearing the canvas, placing a rectangle, finishing a picture. They keep
// the sheet buffer's staircase and the canvas operations since the last
// clear, and fill the archive's model.

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "imaging/flagrun.hpp"
#include "pack/model.hpp"

namespace pak2bmp::pack {

class ModelWalk {
 public:
  ModelWalk(ArchiveModel& model, Bytes archive, Bytes index);

  // Entry j's bytes as load_entry brings them in.
  Bytes load(int j);

  // A reference of entry j; the same field always gives the same reference.
  int ref(int j, RefKind kind, std::uint32_t field, bool low_byte_kept = false);

  // An unpacked block at `base` of entry j, `extent` bytes of it for a copy.
  int raw_ref(int j, RefKind kind, std::uint32_t field, std::uint32_t base, std::uint32_t extent,
              bool low_byte_kept = false);

  struct Decoded {
    bool ok = false;
    int ref = kZeroRef;
    std::uint32_t length = 0;
  };
  // Decodes the packed sheet at `offset` of entry j, reached through the
  // given field, as unpack_at does: into the sheet buffer (a new layer of
  // the staircase) or into the canvas. A decode that runs out partway has
  // written an unknown part of its length.
  Decoded decode(int j, RefKind kind, std::uint32_t field, std::uint64_t offset, bool into_sheet,
                 bool low_byte_kept = false);

  // An unpacked half copied into the sheet buffer: `length` bytes of it.
  void copy_to_sheet(int ref, std::uint32_t length);

  void clear(std::uint64_t n);
  // Places a rectangle as place_sheet does; false when blit_sheet would
  // refuse it (it leaves the sheet buffer or the canvas).
  bool place(const SheetRect& rect, std::int32_t row_length);
  void copy(std::uint32_t at, std::uint32_t count, Src src);

  // A picture with the canvas operations so far; `made` as the converter
  // decided. Its reads are gathered from the operations and the palette.
  void finish(int number, int entry, std::int32_t width, std::int32_t height, bool made, Src palette);

  // A field of entry j that the converter reads.
  void field(int j, std::uint32_t lo, std::uint32_t n);

  ArchiveModel& model() { return m_; }

 private:
  ArchiveModel& m_;
  Bytes archive_;
  Bytes index_;
  std::vector<Layer> stairs_;  // top first
  std::vector<Op> ops_;
  std::uint64_t cleared_ = 0;
  std::map<std::tuple<int, int, std::uint32_t>, int> ref_of_;
  std::map<std::pair<int, std::uint64_t>, int> packed_of_;
  std::vector<std::uint8_t> scratch_;
};

void walk_op(ModelWalk& w);
void walk_etc(ModelWalk& w);
void walk_adv(ModelWalk& w);

}  // namespace pak2bmp::pack

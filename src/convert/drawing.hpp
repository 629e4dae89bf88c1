#pragma once
// The drawing machine: a walk's operations done on the Workspace, each
// finished picture handed to a sink as views into it (or its refusal). This
// is the conversion. A picture the sink does not want is walked without
// being drawn: its sheets are still decoded into sheet_buf, which a later
// picture may read behind its own sheet, but its canvas, palette and
// rectangles are only checked.

#include <optional>

#include "convert/machine.hpp"
#include "convert/schedule.hpp"
#include "convert/sink.hpp"
#include "convert/workspace.hpp"
#include "imaging/picture.hpp"

namespace pak2bmp {

class DrawingMachine final : public Machine {
 public:
  DrawingMachine(Workspace& ws, Sink& sink, const Schedule& schedule) : Machine(schedule), ws_(ws), sink_(sink) {}
  // A walk ended by a sink's fatal error leaves the workspace drawing again.
  ~DrawingMachine() override { ws_.drawing = true; }

  void countdown(int j) override;
  Bytes load(int j) override;
  void field(std::uint64_t, std::uint64_t) override {}
  void warn(int j, const Fault& fault) override { sink_.warn(j, fault); }
  bool wanted(int number) override;
  void drawing(bool on) override { ws_.drawing = on; }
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

  // Starts a run of entries walked on this workspace alone: what the
  // workspace held before is from then on what "earlier entries" left.
  void begin_run();
  // Whether the entry last loaded read what entries before the run left in
  // the workspace: bytes of the sheet buffer that no step of the run wrote,
  // canvas bytes of a made picture that the run neither cleared nor wrote,
  // a made picture whose palette the run did not take, or a decode that ran
  // out partway (which leaves an unknown part of the buffer written). A run
  // whose entries read none of these makes the same pictures whatever came
  // before it, and leaves the sheet buffer's first `sheet_written()` bytes
  // as its own, and the palette when `palette_taken()`.
  bool reads_earlier_entries() const { return reads_earlier_; }
  std::uint64_t sheet_written() const { return sheet_written_; }
  // The prefix of the sheet buffer the run had written when the entry was
  // loaded, and the prefix the entry itself wrote: an entry reads from the
  // bytes in between, and beyond, only what entries before it left.
  std::uint64_t sheet_written_before_entry() const { return sheet_written_at_load_; }
  std::uint64_t sheet_written_by_entry() const { return sheet_written_by_entry_; }
  // The least prefix of its own the entry had written when it read bytes
  // beyond it (none: the largest value), and whether it wrote beyond that
  // prefix after such a read (then some of what it read is overwritten).
  std::uint64_t entry_read_beyond() const { return read_beyond_; }
  bool entry_wrote_over_what_it_read() const { return sheet_written_by_entry_ > read_beyond_; }
  bool palette_taken() const { return palette_set_; }

 private:
  MutableBytes buffer(Buffer b) { return b == Buffer::sheet ? MutableBytes(ws_.sheet_buf) : MutableBytes(ws_.canvas); }

  Workspace& ws_;
  Sink& sink_;
  // Since the run began: the prefix of the sheet buffer and of the canvas
  // its steps wrote (every write of either is a prefix), and whether it took
  // a palette; since the entry was loaded, whether it read anything else.
  std::uint64_t sheet_written_ = 0;
  std::uint64_t sheet_written_at_load_ = 0;
  std::uint64_t sheet_written_by_entry_ = 0;
  std::uint64_t read_beyond_ = ~std::uint64_t{0};
  std::uint64_t canvas_written_ = 0;
  bool palette_set_ = false;
  bool reads_earlier_ = false;
};

// Converts the archive open in the workspace: its schedule's walk run by
// the drawing machine into `sink`.
void convert(Workspace& ws, Sink& sink, const Schedule& schedule);

// The picture in the workspace: img_width x img_height of the canvas with
// the palette; nothing when its size does not fit the canvas.
std::optional<Picture> workspace_picture(const Workspace& ws);

}  // namespace pak2bmp

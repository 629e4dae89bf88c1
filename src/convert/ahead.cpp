#include "convert/ahead.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/drawing.hpp"
#include "platform/thread.hpp"

namespace pak2bmp {

namespace {

// The run's archive as a thread's workspace reads it (archives may be read
// by several threads at once).
class SharedArchive final : public Archive {
 public:
  explicit SharedArchive(Archive& archive) : archive_(archive) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    return archive_.read_at(offset, dst);
  }

 private:
  Archive& archive_;
};

// One call of the sink by an entry's walk.
struct Call {
  enum class Kind : std::uint8_t { countdown, warn, picture };
  Kind kind = Kind::countdown;
  int remaining = 0, digits = 0;  // countdown
  int entry = 0;                  // warn, picture
  Fault fault;                    // warn; a refused picture
  // A picture, made (fault ok) or refused; the strings of its info are the
  // walk's own constants but for the detail, which is kept here.
  std::string_view tag, layout;
  std::string detail;
  int number = 0;
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::array<std::uint8_t, kPaletteBytes> palette{};
};

// The calls of one entry; the space of calls handed on before is used
// again, so that a picture's pixels are not allocated anew each time.
struct Calls {
  std::vector<Call> list;
  std::size_t used = 0;
  Call& next(Call::Kind kind) {
    if (used == list.size()) list.emplace_back();
    Call& c = list[used++];
    c.kind = kind;
    c.fault = kNoFault;
    return c;
  }
};

// What one entry gave, walked on its own workspace.
// Entries are walked ahead in runs of a few, one after the other on one
// workspace, so that what an entry leaves for the next within a run is
// there as in the walk in order; only what the run's first entries read of
// the entries before the run is not.
struct Ahead {
  // It read what entries before its run left, or could not be walked: the
  // calling thread walks it, on the workspace as the entries of the run
  // before it leave it (`before_*`).
  bool walk_again = true;
  Calls calls;
  int first_number = 0;         // the run's output number of its first picture
  int pictures = 0;             // output numbers it used
  bool palette_taken = false;   // what it carries to the next entry
  // Walked again: what the run before it left of the sheet buffer where it
  // did not write itself (from byte `before_from` on), and the palette the
  // run took last, if any.
  WorkBytes before_sheet;
  std::uint64_t before_from = 0;
  bool before_palette_taken = false;
  std::array<std::uint8_t, kPaletteBytes> before_palette{};
  // The last entry of its run: the sheet buffer as the run left it, the
  // prefix of it the run wrote, and the palette the run took last, if any.
  bool ends_run = false;
  WorkBytes sheet;
  std::uint64_t sheet_written = 0;
  bool run_takes_palette = false;
  std::array<std::uint8_t, kPaletteBytes> palette{};

  // For another entry: what it says is forgotten; the room of its calls and
  // buffers is kept.
  void reuse() {
    walk_again = true;
    calls.used = 0;
    first_number = pictures = 0;
    palette_taken = before_palette_taken = ends_run = run_takes_palette = false;
    before_sheet.clear();
    before_from = sheet_written = 0;
  }
};

// The sink of an entry walked ahead: it wants every picture (which the
// calling thread then passes on or over) and keeps every call.
class KeepingSink final : public Sink {
 public:
  explicit KeepingSink(Calls* calls) : calls_(calls) {}
  void keep_in(Calls* calls) { calls_ = calls; }
  void countdown(int remaining, int digits) override {
    Call& c = calls_->next(Call::Kind::countdown);
    c.remaining = remaining;
    c.digits = digits;
  }
  void save(const Picture& picture, const PictureInfo& info) override {
    Call& c = picture_call(info);
    c.width = picture.width;
    c.height = picture.height;
    c.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    std::copy_n(picture.palette.begin(), std::min(picture.palette.size(), c.palette.size()), c.palette.begin());
  }
  void refuse(const Refusal& r) override {
    Call& c = picture_call({r.tag, r.number, r.entry, r.layout, r.detail});
    c.fault = r.fault;
  }
  void warn(int entry, const Fault& fault) override {
    Call& c = calls_->next(Call::Kind::warn);
    c.entry = entry;
    c.fault = fault;
  }

 private:
  Call& picture_call(const PictureInfo& info) {
    Call& c = calls_->next(Call::Kind::picture);
    c.tag = info.tag;
    c.layout = info.layout;
    c.detail.assign(info.detail);
    c.number = info.number;
    c.entry = info.entry;
    return c;
  }

  Calls* calls_;
};

// Hands an entry's calls to the sink as the walk in order would make them:
// output numbers counted on from `base`, pictures the sink does not want
// passed over.
void replay(const Calls& calls, int base, Sink& sink) {
  for (std::size_t k = 0; k < calls.used; ++k) {
    const Call& c = calls.list[k];
    switch (c.kind) {
      case Call::Kind::countdown: sink.countdown(c.remaining, c.digits); break;
      case Call::Kind::warn: sink.warn(c.entry, c.fault); break;
      case Call::Kind::picture: {
        const PictureInfo info{c.tag, base + c.number, c.entry, c.layout, c.detail};
        if (!sink.wanted(info.tag, info.number)) {
          sink.pass_over(info);
        } else if (!c.fault.ok()) {
          sink.refuse({info.tag, info.number, info.entry, c.fault, info.layout, info.detail});
        } else {
          sink.save(Picture{c.width, c.height, c.pixels, c.palette}, info);
        }
        break;
      }
    }
  }
}

// The sheet buffers kept for the walk in order, at most; however the lengths
// of the sheets fall, the lowest are then put together.
constexpr std::size_t kMostLayers = 4;

// A decoding thread walks the entries with the converter's own frames, which
// are small (the deepest, a composite's records, under 2 KiB); the rest is
// margin, as for the writers.
constexpr std::size_t kDecoderStackBytes = platform::kWriterStackBytes;

// The decoding threads and the entries they have walked, at most `window`
// ahead of the one the calling thread hands on, in runs of `run` entries.
// Each thread makes its own workspace (a thread that cannot have one ends,
// and with none left the calling thread walks every entry itself).
class Decoders {
 public:
  Decoders(const Schedule& schedule, const Workspace& like, Archive& archive, int threads, int run)
      : schedule_(schedule),
        archive_(archive),
        index_(like.index_table),
        index_len_(like.index_len),
        run_(run),
        window_((2 * threads + 1) * run),
        wake_(threads * run),
        results_(static_cast<std::size_t>(schedule.entries)) {
    // Every entry and sheet buffer in play comes back here: room for all of
    // them is made now, so that handing one back never asks for memory.
    const auto in_play = static_cast<std::size_t>(window_ + (threads + 1) * run + kMostLayers + 2);
    spare_.reserve(in_play);
    spare_sheets_.reserve(2 * in_play);
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        ++live_;
      }
      platform::Thread thread;
      if (!thread.start(&Decoders::run, this, kDecoderStackBytes)) {
        const std::lock_guard<std::mutex> hold(lock_);
        --live_;
        break;  // fewer threads, or none
      }
      threads_.push_back(std::move(thread));
    }
  }

  ~Decoders() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    more_.notify_all();
    for (platform::Thread& t : threads_) t.join();
  }

  Decoders(const Decoders&) = delete;
  Decoders& operator=(const Decoders&) = delete;

  bool running() const { return !threads_.empty(); }

  // Entry j as walked ahead; waits for it. Entries before j are done with.
  Ahead take(int j) {
    std::unique_lock<std::mutex> hold(lock_);
    auto& result = results_[static_cast<std::size_t>(j)];
    if (!result) {
      waiting_for_ = j;
      done_.wait(hold, [&] { return result.has_value() || (live_ == 0 && next_ <= j); });
      waiting_for_ = -1;
      if (!result) return Ahead{};  // no thread walks it: walk it here
    }
    Ahead a = std::move(*result);
    result.reset();
    handed_on_ = j + 1;
    // Threads that found the window full are woken once a run for each of
    // them is free, not at every entry.
    const bool wake = idle_ > 0 && handed_on_ + window_ - next_ >= wake_;
    hold.unlock();
    if (wake) more_.notify_all();
    return a;
  }

  // An entry handed on, and sheet buffers no longer needed: their space
  // serves later entries.
  void recycle(Ahead&& a) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!a.sheet.empty()) spare_sheets_.push_back(std::move(a.sheet));
    if (!a.before_sheet.empty()) spare_sheets_.push_back(std::move(a.before_sheet));
    spare_.push_back(std::move(a));
  }
  void recycle(WorkBytes&& sheet) {
    const std::lock_guard<std::mutex> hold(lock_);
    spare_sheets_.push_back(std::move(sheet));
  }

 private:
  static void* run(void* self) {
    static_cast<Decoders*>(self)->work();
    return nullptr;
  }

  // A result to fill, and a sheet buffer (of the sheet buffer's size) when asked.
  Ahead spare(bool with_sheet) {
    Ahead a;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!spare_.empty()) {
        a = std::move(spare_.back());
        spare_.pop_back();
        a.reuse();
      }
      if (with_sheet && !spare_sheets_.empty()) {
        a.sheet = std::move(spare_sheets_.back());
        spare_sheets_.pop_back();
      }
    }
    // Its bytes need no value: a run writes those it reads, or is walked again.
    if (with_sheet && a.sheet.size() != kSheetBufSize) a.sheet = WorkBytes(kSheetBufSize);
    return a;
  }

  void work() {
    std::unique_ptr<Workspace> own;
    std::vector<Ahead> done;
    try {
      done.reserve(static_cast<std::size_t>(run_));
      own = std::make_unique<Workspace>();
      own->index_table = index_;
      own->index_len = index_len_;
      own->pak = std::make_unique<SharedArchive>(archive_);
    } catch (const std::bad_alloc&) {
      own.reset();
    }
    if (!own) {
      {
        const std::lock_guard<std::mutex> hold(lock_);
        --live_;
      }
      done_.notify_all();
      return;
    }
    Workspace& ws = *own;
    KeepingSink keep(nullptr);
    DrawingMachine m(ws, keep, schedule_);
    for (;;) {
      int first = 0;
      {
        std::unique_lock<std::mutex> hold(lock_);
        const auto free = [&] { return stop_ || (next_ < schedule_.entries && next_ < handed_on_ + window_); };
        if (!free()) {
          ++idle_;
          more_.wait(hold, free);
          --idle_;
        }
        if (stop_) return;
        first = next_;
        next_ = std::min(next_ + run_, schedule_.entries);
      }
      const int last = std::min(first + run_, schedule_.entries) - 1;
      done.clear();
      try {
        walk_run(m, ws, keep, first, last, done);
      } catch (...) {
        // No memory for the run's pictures: the calling thread walks them.
        for (Ahead& a : done) a.walk_again = true;
        while (static_cast<int>(done.size()) < last - first + 1) done.emplace_back();
        done.back().ends_run = false;
      }
      bool wanted_now = false;
      {
        const std::lock_guard<std::mutex> hold(lock_);
        for (int j = first; j <= last; ++j) {
          results_[static_cast<std::size_t>(j)] = std::move(done[static_cast<std::size_t>(j - first)]);
          wanted_now = wanted_now || waiting_for_ == j;
        }
      }
      if (wanted_now) done_.notify_one();
    }
  }

  // Walks entries first to last, one after the other, into `done`.
  void walk_run(DrawingMachine& m, Workspace& ws, KeepingSink& keep, int first, int last, std::vector<Ahead>& done) {
    m.begin_run();
    Carry carry;
    for (int j = first; j <= last; ++j) {
      done.push_back(spare(j == last));
      Ahead& a = done.back();
      a.calls.used = 0;
      keep.keep_in(&a.calls);
      a.first_number = carry.next_number;
      schedule_.walk(m, j, carry);
      // What the entry before carried is known within the run only.
      a.walk_again = m.reads_earlier_entries() || (j == first && carry.consulted());
      a.pictures = carry.next_number - a.first_number;
      a.palette_taken = carry.palette_taken();
      if (a.walk_again && j > first) keep_what_it_read(m, ws, keep, first, j, a);
    }
    Ahead& end = done.back();
    end.ends_run = true;
    end.sheet_written = m.sheet_written();
    end.run_takes_palette = m.palette_taken();
    end.palette = ws.palette;
    // What the run wrote of the sheet buffer goes with it. (Copied, once a
    // run: the thread keeps walking on its own buffer, which its cache
    // holds; a buffer of its own for each run was slower.)
    std::copy_n(ws.sheet_buf.begin(), end.sheet_written, end.sheet.begin());
  }

  // For entry j of the run from `first`, walked again by the calling thread
  // on the workspace as the walk in order leaves it: what the run's earlier
  // entries left in the sheet buffer there, where the entry did not write
  // before it read (the bytes between the prefix it had written then and
  // the prefix the run had written), and the run's last palette (its own,
  // if it took one, it takes again). Those bytes are still as they were
  // unless the entry wrote over them after reading them; then the run is
  // walked once more up to the entry before, to see them again.
  void keep_what_it_read(DrawingMachine& m, Workspace& ws, KeepingSink& keep, int first, int j, Ahead& a) {
    a.before_palette_taken = m.palette_taken();
    a.before_palette = ws.palette;
    const std::uint64_t to = m.sheet_written_before_entry();
    if (!m.entry_wrote_over_what_it_read()) {
      const std::uint64_t from = std::min(m.entry_read_beyond(), to);
      a.before_sheet.assign(ws.sheet_buf.begin() + static_cast<std::ptrdiff_t>(from),
                            ws.sheet_buf.begin() + static_cast<std::ptrdiff_t>(to));
      a.before_from = from;
      return;
    }
    // Walked once more, from the run's start to the entry before (nothing
    // before the run is read for the bytes the run writes), then the entry
    // itself, which leaves the workspace as its first walk did.
    Calls scratch;
    keep.keep_in(&scratch);
    m.begin_run();
    Carry again;
    for (int k = first; k < j; ++k) {
      scratch.used = 0;
      schedule_.walk(m, k, again);
    }
    a.before_sheet.assign(ws.sheet_buf.begin(), ws.sheet_buf.begin() + static_cast<std::ptrdiff_t>(m.sheet_written()));
    a.before_from = 0;
    scratch.used = 0;
    schedule_.walk(m, j, again);
  }

  const Schedule& schedule_;
  Archive& archive_;
  const std::vector<std::uint8_t> index_;
  const std::size_t index_len_;
  const int run_;     // entries walked one after the other on one workspace
  const int window_;  // entries walked ahead of the one handed on, at most
  const int wake_;    // free entries of the window that wake idle threads
  std::mutex lock_;
  std::condition_variable more_, done_;
  bool stop_ = false;
  int live_ = 0;       // threads that have a workspace, or are making one
  int next_ = 0;       // the first entry of the next run to walk ahead
  int handed_on_ = 0;  // entries before this one are handed on
  int idle_ = 0;       // threads waiting for room in the window
  int waiting_for_ = -1;  // the entry the calling thread waits for
  std::vector<std::optional<Ahead>> results_;
  std::vector<Ahead> spare_;
  std::vector<WorkBytes> spare_sheets_;
  std::vector<platform::Thread> threads_;
};

// The sheet buffer as the walk in order leaves it, kept without copying:
// the buffers of the entries handed on, each over the first bytes it
// wrote, the latest on top, over `ws.sheet_buf`, which holds the rest. A
// layer covered whole by a later one is given back; the buffer is put
// together only for an entry walked again here, which reads it.
class SheetLayers {
 public:
  SheetLayers(Workspace& ws, Decoders& decoders) : ws_(ws), decoders_(decoders) {}

  void cover(WorkBytes&& sheet, std::uint64_t written) {
    if (layers_.capacity() < kMostLayers + 1) layers_.reserve(kMostLayers + 1);
    while (!layers_.empty() && layers_.back().written <= written) {
      decoders_.recycle(std::move(layers_.back().bytes));
      layers_.pop_back();
    }
    layers_.push_back({std::move(sheet), written});
    // However the lengths fall, only a few layers are kept.
    if (layers_.size() > kMostLayers) settle(1);
  }

  // ws.sheet_buf as the walk in order has it.
  void put_together() { settle(layers_.size()); }

 private:
  struct Layer {
    WorkBytes bytes;
    std::uint64_t written = 0;
  };

  // Copies the `n` bottom layers into ws.sheet_buf, lowest first.
  void settle(std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      Layer& l = layers_[k];
      std::copy_n(l.bytes.begin(), l.written, ws_.sheet_buf.begin());
      decoders_.recycle(std::move(l.bytes));
    }
    layers_.erase(layers_.begin(), layers_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  Workspace& ws_;
  Decoders& decoders_;
  std::vector<Layer> layers_;  // lowest (longest) first
};

// More threads than this do not make a whole game faster (the calling
// thread, which hands every picture on in order, is then the limit) and
// would only hold more memory: each has a workspace and keeps pictures
// and a sheet buffer for the entries it walked ahead.
constexpr int kMostDecoders = 8;
constexpr int kLongestRun = 16;
constexpr int kEntriesPerDecoder = 32;

// Address space a decoding thread takes at most: its workspace (1.5 MB),
// its stack, and the entries it walked ahead (pictures of up to 512 x 512,
// a sheet buffer of 300 KB each, two at a time); and what the sink may need
// beyond what the walk in order leaves it.
constexpr std::size_t kRoomPerDecoder = std::size_t{4} << 20;
constexpr std::size_t kRoomBesides = std::size_t{16} << 20;

}  // namespace

void convert_ahead(Workspace& ws, Sink& sink, const Schedule& schedule, int threads, int run) {
  // A thread costs a workspace and its start; an archive of few entries
  // keeps few busy.
  threads = std::min({threads, kMostDecoders, schedule.entries / kEntriesPerDecoder});
  if (threads <= 1 || !ws.pak) {
    convert(ws, sink, schedule);
    return;
  }
  // Under a limit on address space, the threads take only room that is
  // there to spare: what each needs, and some for the sink besides. Where
  // the walk in order just fits, it stays in order.
  {
    platform::SpareAddressSpace room;
    if (!room.hold(static_cast<std::size_t>(threads) * kRoomPerDecoder + kRoomBesides)) {
      convert(ws, sink, schedule);
      return;
    }
  }
  // Runs of a few entries: enough that a thread is woken and hands over its
  // work rarely, few enough that every thread has runs to walk.
  if (run <= 0) run = std::clamp(schedule.entries / (8 * threads), 1, kLongestRun);
  std::optional<Decoders> decoders;
  try {
    decoders.emplace(schedule, ws, *ws.pak, threads, run);
  } catch (const std::bad_alloc&) {
    decoders.reset();
  }
  if (!decoders || !decoders->running()) {
    decoders.reset();
    convert(ws, sink, schedule);
    return;
  }

  DrawingMachine in_order(ws, sink, schedule);
  SheetLayers sheet(ws, *decoders);
  Carry carry;
  for (int j = 0; j < schedule.entries; ++j) {
    Ahead a = decoders->take(j);
    if (a.walk_again) {
      sheet.put_together();
      std::copy(a.before_sheet.begin(), a.before_sheet.end(),
                ws.sheet_buf.begin() + static_cast<std::ptrdiff_t>(a.before_from));
      if (a.before_palette_taken) ws.palette = a.before_palette;
      schedule.walk(in_order, j, carry);
    } else {
      replay(a.calls, carry.next_number - a.first_number, sink);
      carry.next_number += a.pictures;
      carry.set_palette_taken(a.palette_taken);
    }
    if (a.ends_run) {
      sheet.cover(std::move(a.sheet), a.sheet_written);
      if (a.run_takes_palette) ws.palette = a.palette;
    }
    decoders->recycle(std::move(a));
  }
}

}  // namespace pak2bmp

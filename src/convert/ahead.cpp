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

// The run's archive, read by several threads one read at a time.
class SharedArchive final : public Archive {
 public:
  SharedArchive(Archive& archive, std::mutex& lock) : archive_(archive), lock_(lock) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    const std::lock_guard<std::mutex> hold(lock_);
    return archive_.read_at(offset, dst);
  }

 private:
  Archive& archive_;
  std::mutex& lock_;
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
struct Ahead {
  bool walk_again = true;  // it read what earlier entries left, or could not be walked
  Calls calls;
  int pictures = 0;             // output numbers it used
  bool palette_taken = false;   // what it carries to the next entry
  bool sets_palette = false;    // whether it took a palette, and the last one it took
  std::array<std::uint8_t, kPaletteBytes> palette{};
  std::vector<std::uint8_t> sheet;  // the sheet buffer as it left it
  std::uint64_t sheet_written = 0;  // the prefix of it that it wrote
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
// ahead of the one the calling thread hands on. Each thread makes its own
// workspace (a thread that cannot have one ends, and with none left the
// calling thread walks every entry itself).
class Decoders {
 public:
  Decoders(const Schedule& schedule, const Workspace& like, Archive& archive, int threads)
      : schedule_(schedule),
        archive_(archive),
        index_(like.index_table),
        index_len_(like.index_len),
        window_(2 * threads + 2),
        wake_(threads),
        results_(static_cast<std::size_t>(schedule.entries)) {
    // Every entry and sheet buffer in play comes back here: room for all of
    // them is made now, so that handing one back never asks for memory.
    const auto in_play = static_cast<std::size_t>(window_ + threads + kMostLayers + 2);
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
    // Threads that found the window full are woken once a few entries are
    // free for them, not at every entry.
    const bool wake = idle_ > 0 && handed_on_ + window_ - next_ >= wake_;
    hold.unlock();
    if (wake) more_.notify_all();
    return a;
  }

  // An entry handed on, and sheet buffers no longer needed: their space
  // serves later entries.
  void recycle(Ahead&& a) {
    const std::lock_guard<std::mutex> hold(lock_);
    spare_.push_back(std::move(a));
  }
  void recycle(std::vector<std::uint8_t>&& sheet) {
    const std::lock_guard<std::mutex> hold(lock_);
    spare_sheets_.push_back(std::move(sheet));
  }

  std::mutex& archive_lock() { return archive_lock_; }

 private:
  static void* run(void* self) {
    static_cast<Decoders*>(self)->work();
    return nullptr;
  }

  void work() {
    std::unique_ptr<Workspace> own;
    try {
      own = std::make_unique<Workspace>();
      own->index_table = index_;
      own->index_len = index_len_;
      own->pak = std::make_unique<SharedArchive>(archive_, archive_lock_);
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
      int j = 0;
      Ahead a;
      {
        std::unique_lock<std::mutex> hold(lock_);
        const auto free = [&] { return stop_ || (next_ < schedule_.entries && next_ < handed_on_ + window_); };
        if (!free()) {
          ++idle_;
          more_.wait(hold, free);
          --idle_;
        }
        if (stop_) return;
        j = next_++;
        if (!spare_.empty()) {
          a = std::move(spare_.back());
          spare_.pop_back();
        }
        if (a.sheet.empty() && !spare_sheets_.empty()) {
          a.sheet = std::move(spare_sheets_.back());
          spare_sheets_.pop_back();
        }
      }
      try {
        a.calls.used = 0;
        keep.keep_in(&a.calls);
        Carry carry;
        schedule_.walk(m, j, carry);
        a.walk_again = m.reads_earlier_entries() || carry.consulted();
        if (!a.walk_again) {
          a.pictures = carry.next_number;
          a.palette_taken = carry.palette_taken();
          a.sets_palette = m.palette_taken();
          a.palette = ws.palette;
          // The sheet buffer goes with the entry as it left it; the next
          // entry is walked on another (whose bytes it never reads before
          // writing them, or it is walked again).
          a.sheet_written = m.sheet_written();
          if (a.sheet.size() != ws.sheet_buf.size()) a.sheet.assign(ws.sheet_buf.size(), 0);
          std::swap(a.sheet, ws.sheet_buf);
        }
      } catch (...) {
        // No memory for the entry's pictures: the calling thread walks it.
        a.walk_again = true;
      }
      bool wanted_now = false;
      {
        const std::lock_guard<std::mutex> hold(lock_);
        results_[static_cast<std::size_t>(j)] = std::move(a);
        wanted_now = waiting_for_ == j;
      }
      if (wanted_now) done_.notify_one();
    }
  }

  const Schedule& schedule_;
  Archive& archive_;
  std::mutex archive_lock_;
  const std::vector<std::uint8_t> index_;
  const std::size_t index_len_;
  const int window_;  // entries walked ahead of the one handed on, at most
  const int wake_;    // free entries of the window that wake idle threads
  std::mutex lock_;
  std::condition_variable more_, done_;
  bool stop_ = false;
  int live_ = 0;       // threads that have a workspace, or are making one
  int next_ = 0;       // the next entry to walk ahead
  int handed_on_ = 0;  // entries before this one are handed on
  int idle_ = 0;       // threads waiting for room in the window
  int waiting_for_ = -1;  // the entry the calling thread waits for
  std::vector<std::optional<Ahead>> results_;
  std::vector<Ahead> spare_;
  std::vector<std::vector<std::uint8_t>> spare_sheets_;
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

  void cover(std::vector<std::uint8_t>&& sheet, std::uint64_t written) {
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
    std::vector<std::uint8_t> bytes;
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

// Address space a decoding thread takes at most: its workspace (1.5 MB),
// its stack, and the entries it walked ahead (pictures of up to 512 x 512,
// a sheet buffer of 300 KB each, two at a time); and what the sink may need
// beyond what the walk in order leaves it.
constexpr std::size_t kRoomPerDecoder = std::size_t{4} << 20;
constexpr std::size_t kRoomBesides = std::size_t{16} << 20;

}  // namespace

void convert_ahead(Workspace& ws, Sink& sink, const Schedule& schedule, int threads) {
  threads = std::min({threads, kMostDecoders, schedule.entries});
  if (threads <= 1 || !ws.pak) {
    convert(ws, sink, schedule);
    return;
  }
  // While the threads walk, every read of the run's archive (this thread's
  // too) goes through one lock; the archive is the workspace's again once
  // they are stopped, whatever ends the walk.
  std::unique_ptr<Archive> file;
  struct GiveBack {
    Workspace& ws;
    std::unique_ptr<Archive>& file;
    ~GiveBack() {
      if (file) ws.pak = std::move(file);
    }
  } give_back{ws, file};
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
  std::optional<Decoders> decoders;
  try {
    decoders.emplace(schedule, ws, *ws.pak, threads);
  } catch (const std::bad_alloc&) {
    decoders.reset();
  }
  if (!decoders || !decoders->running()) {
    decoders.reset();
    convert(ws, sink, schedule);
    return;
  }
  Archive& archive = *ws.pak;
  file = std::move(ws.pak);
  ws.pak = std::make_unique<SharedArchive>(archive, decoders->archive_lock());

  DrawingMachine in_order(ws, sink, schedule);
  SheetLayers sheet(ws, *decoders);
  Carry carry;
  for (int j = 0; j < schedule.entries; ++j) {
    Ahead a = decoders->take(j);
    if (a.walk_again) {
      sheet.put_together();
      schedule.walk(in_order, j, carry);
      continue;
    }
    replay(a.calls, carry.next_number, sink);
    sheet.cover(std::move(a.sheet), a.sheet_written);
    if (a.sets_palette) ws.palette = a.palette;
    carry.next_number += a.pictures;
    carry.set_palette_taken(a.palette_taken);
    decoders->recycle(std::move(a));
  }
}

}  // namespace pak2bmp

#include "output/file_sink.hpp"

#include <cerrno>
#include <cstdint>
#include <new>

#include "base/text.hpp"
#include "output/names.hpp"
#include "output/picture_file.hpp"
#include "platform/platform.hpp"

namespace pak2bmp {

namespace {

// Tasks of held pictures per writer: enough that a writer finds the next
// picture waiting, few enough that the copies stay small (a picture is at
// most 512 x 480 bytes of pixels).
constexpr std::size_t kPendingPerWriter = 2;

// Outcomes settled ahead of finish(): the most pictures an archive has, so
// that a publication seldom needs memory of its own.
constexpr std::size_t kSettledAhead = 1024;

// A console line, printed at its turn.
class LineTask final : public WriterTask {
 public:
  LineTask(std::FILE* stream, std::string text, bool standard_output)
      : stream_(stream), text_(std::move(text)), standard_output_(standard_output) {}
  void publish() override {
    if (!platform::write_text(stream_, text_, standard_output_) && standard_output_) throw StandardOutputError(errno);
  }

 private:
  std::FILE* stream_;
  std::string text_;
  bool standard_output_;  // the countdown; otherwise a line on standard error, which cannot fail the run
};

// A picture copied out of the workspace, written by a writer and put in
// place at its turn.
class PictureTask final : public WriterTask {
 public:
  PictureTask(const Picture& picture, const platform::Folder& folder, std::string name, const PictureFormat& format,
              const platform::TempFileMaker& make_temp, bool keep_existing, std::size_t index,
              std::vector<std::pair<std::size_t, Outcome>>& settled)
      : width_(picture.width),
        height_(picture.height),
        pixels_(picture.pixels.begin(), picture.pixels.end()),
        palette_(picture.palette.begin(), picture.palette.end()),
        folder_(folder),
        name_(std::move(name)),
        format_(format),
        make_temp_(make_temp),
        keep_existing_(keep_existing),
        index_(index),
        settled_(settled) {}

  void work() override {
    file_.emplace(folder_, name_, Picture{width_, height_, Bytes(pixels_), Bytes(palette_)}, format_, make_temp_,
                  keep_existing_);
    // Only the open temporary is held from here on.
    std::vector<std::uint8_t>().swap(pixels_);
  }
  void publish() override { settled_.emplace_back(index_, file_->publish()); }

 private:
  std::int32_t width_, height_;
  std::vector<std::uint8_t> pixels_, palette_;
  const platform::Folder& folder_;
  std::string name_;
  PictureFormat format_;
  const platform::TempFileMaker& make_temp_;
  bool keep_existing_;
  std::size_t index_;
  std::vector<std::pair<std::size_t, Outcome>>& settled_;
  std::optional<PictureFile> file_;
};

}  // namespace

WriterPool* FileSink::pool() {
  if (writers_ <= 1) return nullptr;
  if (!pool_) {
    // A run that cannot get the memory for its writers, or to which the
    // system gives none, runs without them, as with one.
    try {
      auto p = std::make_unique<WriterPool>(writers_, kPendingPerWriter * static_cast<std::size_t>(writers_));
      if (p->writers() > 0) {
        settled_.reserve(kSettledAhead);
        pool_ = std::move(p);
      }
    } catch (const std::bad_alloc&) {
    }
    if (!pool_) {
      writers_ = 1;
      return nullptr;
    }
  }
  // Memory ran short in the converter's work: the writers go now.
  if (pool_->memory_ran_short()) pool_->shed();
  // A pool without writers (the system gave none, or memory ran short and
  // it shed them) has published every task it held: each picture is then
  // written as with one writer, without a copy.
  return pool_->writers() > 0 ? pool_.get() : nullptr;
}

// Hands the task that `make` makes to the pool. False when there is no
// pool with writers, and when no memory was left to make the task: the
// writers then go (every task held is published first), and the caller
// deals with the item itself, as with one writer.
template <class Make>
bool FileSink::hand_in(Make make, bool needs_writer) {
  WriterPool* p = pool();
  if (p == nullptr) return false;
  std::unique_ptr<WriterTask> task;
  try {
    WriterPool::Frugal frugal;
    task = make();
  } catch (const std::bad_alloc&) {
    p->shed();
    return false;
  }
  p->submit(std::move(task), needs_writer);
  return true;
}

void FileSink::countdown(int remaining, int digits) {
  if (!countdown_) return;
  std::string text = format_text("%*d\r", digits, remaining);
  // make_unique allocates before it moves the text: a failure leaves it.
  if (hand_in([&] { return std::make_unique<LineTask>(out_, std::move(text), true); }, false)) return;
  if (!platform::write_text(out_, text, true)) throw StandardOutputError(errno);
}

void FileSink::say(std::string line) {
  if (hand_in([&] { return std::make_unique<LineTask>(err(), std::move(line), false); }, false)) return;
  ReportingSink::say(std::move(line));
}

const platform::Folder& FileSink::folder() {
  if (!folder_) {
    if (!folder_to_make_.empty()) platform::make_folders(folder_to_make_, unmade_);
    folder_ = platform::Folder::open(out_dir_);
    platform::sweep_stale_temporaries(*folder_, is_run_file);
  }
  return *folder_;
}

Outcome FileSink::deliver(const Picture& picture, const PictureInfo& info) {
  const platform::Folder& f = folder();
  std::string name = file_name(info.tag, info.number);
  if (!unmade_.empty()) throw create_error(f.path() + name, "cannot make the folder " + folder_to_make_ + ": " + unmade_);
  const auto make = [&] {
    return std::make_unique<PictureTask>(picture, f, name, format(), make_temp_, keep_existing_,
                                         report().pictures.size(), settled_);
  };
  if (hand_in(make, true)) return Outcome::written;  // until finish() settles it
  return save_picture(f, name, picture, format(), make_temp_, keep_existing_);
}

void FileSink::finish() {
  if (!pool_) return;
  pool_->finish();
  for (const auto& [index, outcome] : settled_) settle(index, outcome);
  settled_.clear();
}

}  // namespace pak2bmp

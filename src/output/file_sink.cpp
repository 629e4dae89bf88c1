#include "output/file_sink.hpp"

#include <cerrno>
#include <cstdint>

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
  if (!pool_) pool_ = std::make_unique<WriterPool>(writers_, kPendingPerWriter * static_cast<std::size_t>(writers_));
  return pool_.get();
}

void FileSink::countdown(int remaining, int digits) {
  if (!countdown_) return;
  std::string text = format_text("%*d\r", digits, remaining);
  if (WriterPool* p = pool()) {
    p->submit(std::make_unique<LineTask>(out_, std::move(text), true), false);
    return;
  }
  if (!platform::write_text(out_, text, true)) throw StandardOutputError(errno);
}

void FileSink::say(std::string line) {
  if (WriterPool* p = pool()) {
    p->submit(std::make_unique<LineTask>(err(), std::move(line), false), false);
    return;
  }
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
  if (WriterPool* p = pool()) {
    p->submit(std::make_unique<PictureTask>(picture, f, std::move(name), format(), make_temp_, keep_existing_,
                                            report().pictures.size(), settled_));
    return Outcome::written;  // until finish() settles it
  }
  return save_picture(f, name, picture, format(), make_temp_, keep_existing_);
}

void FileSink::finish() {
  if (!pool_) return;
  pool_->finish();
  for (const auto& [index, outcome] : settled_) settle(index, outcome);
  settled_.clear();
}

}  // namespace pak2bmp

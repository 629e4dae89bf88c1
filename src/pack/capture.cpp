/*
 * Runs the converter on an archive and index held in memory and takes its results through two
 * sinks, both keyed by output number: one keeps each picture or refusal, the other checks it
 * against an expected one. The conversion reads the caller's archive through a view, so those
 * bytes must stay in place until the call returns. Verification is complete only then, since a
 * number not yet seen counts as different.
 */
#include "pack/capture.hpp"

#include <algorithm>

#include "convert/ahead.hpp"
#include "convert/drawing.hpp"
#include "convert/index.hpp"
#include "platform/thread.hpp"

namespace pak2bmp::pack {

ColourWords colour_words(Bytes palette) {
  ColourWords w{};
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = colour_word(palette, i);
  return w;
}

void CaptureSink::save(const Picture& picture, const PictureInfo& info) {
  // Numbers may leave gaps: slots skipped over keep made false, so they look like refusals.
  if (pictures.size() <= static_cast<std::size_t>(info.number)) pictures.resize(static_cast<std::size_t>(info.number) + 1);
  PictureValues& v = pictures[static_cast<std::size_t>(info.number)];
  v.made = true;
  v.entry = info.entry;
  v.layout = info.layout;
  v.width = picture.width;
  v.height = picture.height;
  v.pixels.assign(picture.pixels.begin(), picture.pixels.end());
  v.words = colour_words(picture.palette);
}

void CaptureSink::refuse(const Refusal& refusal) {
  if (pictures.size() <= static_cast<std::size_t>(refusal.number)) pictures.resize(static_cast<std::size_t>(refusal.number) + 1);
  PictureValues& v = pictures[static_cast<std::size_t>(refusal.number)];
  v = PictureValues{};
  v.entry = refusal.entry;
  v.layout = refusal.layout;
}

void VerifySink::seen(int number, bool same) {
  // A negative number, cast to a huge index by the callers, matches no expected picture and is
  // dropped here, neither seen nor different.
  if (number < 0) return;
  if (seen_.size() <= static_cast<std::size_t>(number)) seen_.resize(static_cast<std::size_t>(number) + 1, false);
  seen_[static_cast<std::size_t>(number)] = true;
  if (!same) differs_.push_back(number);
}

// The result only views v's pixels and words, so v must outlive it and stay unmodified meanwhile.
ExpectedPicture expect_original(const PictureValues& v) { return {v.made, v.width, v.height, v.pixels, &v.words}; }

void VerifySink::save(const Picture& picture, const PictureInfo& info) {
  const std::size_t n = static_cast<std::size_t>(info.number);
  const ExpectedPicture* e = n < expected_.size() ? &expected_[n] : nullptr;
  // made is tested before words is dereferenced, because a default ExpectedPicture has null words;
  // std::equal with both ends given also fails on unequal lengths.
  const bool same = e != nullptr && e->made && e->width == picture.width && e->height == picture.height &&
                    std::equal(picture.pixels.begin(), picture.pixels.end(), e->pixels.begin(), e->pixels.end()) &&
                    colour_words(picture.palette) == *e->words;
  seen(info.number, same);
}

void VerifySink::refuse(const Refusal& refusal) {
  const std::size_t n = static_cast<std::size_t>(refusal.number);
  seen(refusal.number, n < expected_.size() && !expected_[n].made);
}

std::vector<int> VerifySink::differs() const {
  std::vector<int> out = differs_;
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    // seen_ reaches only to the highest number reported: with four expected and 0 and 2 seen, it
    // has three slots, and 1 and 3 are added here.
    if (i >= seen_.size() || !seen_[i]) out.push_back(static_cast<int>(i));
  }
  for (std::size_t i = expected_.size(); i < seen_.size(); ++i) {
    if (seen_[i]) out.push_back(static_cast<int>(i));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// An archive whose bytes are held elsewhere.
class ViewArchive final : public Archive {
 public:
  explicit ViewArchive(Bytes bytes) : bytes_(bytes) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    // Must precede the subtraction, which would wrap for an offset past the end; with 10 bytes,
    // reading 4 at offset 8 yields 2.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), bytes_.size() - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, dst.begin());
    return n;
  }

 private:
  Bytes bytes_;
};

// A workspace over an archive and its index held in memory.
void open_in_memory(Workspace& ws, Bytes index, Bytes archive) {
  // An index longer than the table is cut off; index_len tells how many bytes were filled.
  const std::size_t n = std::min(index.size(), ws.index_table.size());
  std::copy_n(index.begin(), n, ws.index_table.begin());
  ws.index_len = n;
  ws.pak = std::make_unique<ViewArchive>(archive);
}

}  // namespace

void convert_in_memory(const Schedule& schedule, Bytes index, Bytes archive, Sink& sink) {
  Workspace ws;
  open_in_memory(ws, index, archive);
  convert(ws, sink, schedule);
}

void convert_on_threads(const Schedule& schedule, Bytes index, Bytes archive, int jobs, Sink& sink) {
  // The decoding threads allocate a workspace and pictures each: they take
  // an arena of their own, as the repack's other threads do.
  if (jobs > 1) platform::let_threads_take_own_arenas();
  Workspace ws;
  open_in_memory(ws, index, archive);
  convert_ahead(ws, sink, schedule, jobs);
}

}  // namespace pak2bmp::pack

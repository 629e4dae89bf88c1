#include "pack/capture.hpp"

#include <algorithm>

#include "convert/drawing.hpp"
#include "convert/index.hpp"
#include "pack/parallel.hpp"

namespace pak2bmp::pack {

ColourWords colour_words(Bytes palette) {
  ColourWords w{};
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = colour_word(palette, i);
  return w;
}

void CaptureSink::save(const Picture& picture, const PictureInfo& info) {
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
  if (number < 0) return;
  if (seen_.size() <= static_cast<std::size_t>(number)) seen_.resize(static_cast<std::size_t>(number) + 1, false);
  seen_[static_cast<std::size_t>(number)] = true;
  if (!same) differs_.push_back(number);
}

ExpectedPicture expect_original(const PictureValues& v) { return {v.made, v.width, v.height, v.pixels, &v.words}; }

void VerifySink::save(const Picture& picture, const PictureInfo& info) {
  const std::size_t n = static_cast<std::size_t>(info.number);
  const ExpectedPicture* e = n < expected_.size() ? &expected_[n] : nullptr;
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
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), bytes_.size() - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, dst.begin());
    return n;
  }

 private:
  Bytes bytes_;
};

}  // namespace

std::vector<int> VerifySink::differs(const std::vector<VerifySink>& runs) {
  std::vector<int> out;
  std::size_t pictures = 0;
  for (const VerifySink& r : runs) {
    out.insert(out.end(), r.differs_.begin(), r.differs_.end());
    pictures = std::max({pictures, r.expected_.size(), r.seen_.size()});
  }
  for (std::size_t i = 0; i < pictures; ++i) {
    bool seen = false;
    for (const VerifySink& r : runs) seen = seen || (i < r.seen_.size() && r.seen_[i]);
    const bool expected = !runs.empty() && i < runs.front().expected_.size();
    if (seen != expected) out.push_back(static_cast<int>(i));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void gather(std::vector<CaptureSink>& runs, CaptureSink& into) {
  for (CaptureSink& r : runs) {
    if (into.pictures.size() < r.pictures.size()) into.pictures.resize(r.pictures.size());
    for (std::size_t n = 0; n < r.pictures.size(); ++n) {
      if (r.pictures[n].made || r.pictures[n].entry != 0 || !r.pictures[n].layout.empty()) {
        into.pictures[n] = std::move(r.pictures[n]);
      }
    }
  }
}

void convert_in_memory(const Schedule& schedule, Bytes index, Bytes archive, Sink& sink) {
  Workspace ws;
  const std::size_t n = std::min(index.size(), ws.index_table.size());
  std::copy_n(index.begin(), n, ws.index_table.begin());
  ws.index_len = n;
  ws.pak = std::make_unique<ViewArchive>(archive);
  convert(ws, sink, schedule);
}

namespace {

// A run's sink: the pictures of the run's entries are passed on; those of
// the entry before are made too (a picture an entry makes may be asked for
// by the entry before it, as 793 by 792, whose palette it takes) but not
// passed on; the walk before that is only gone through.
class RunSink final : public Sink {
 public:
  explicit RunSink(Sink& to) : to_(to) {}
  bool wanted_ = false;  // the pictures walked now are made
  bool on = false;       // and passed on
  void countdown(int, int) override {}
  void save(const Picture& picture, const PictureInfo& info) override {
    if (on) to_.save(picture, info);
  }
  void refuse(const Refusal& refusal) override {
    if (on) to_.refuse(refusal);
  }
  void warn(int, const Fault&) override {}
  bool wanted(std::string_view, int) override { return wanted_; }

 private:
  Sink& to_;
};

}  // namespace

std::size_t convert_in_runs(const Schedule& schedule, Bytes index, Bytes archive, int jobs,
                            const std::function<Sink&(std::size_t run)>& make_sink) {
  // Each run after the first walks the entries before it too, decoding
  // their sheets: a few runs pay, many do not.
  constexpr int kMostRuns = 4;
  const auto runs = static_cast<std::size_t>(std::clamp(std::min(jobs, kMostRuns), 1, std::max(schedule.entries, 1)));
  if (runs == 1) {
    convert_in_memory(schedule, index, archive, make_sink(0));
    return 1;
  }
  std::vector<Sink*> sinks;
  for (std::size_t k = 0; k < runs; ++k) sinks.push_back(&make_sink(k));
  parallel_for(static_cast<int>(runs), runs, [&](std::size_t k) {
    const int from = static_cast<int>(std::size_t(schedule.entries) * k / runs);
    const int to = static_cast<int>(std::size_t(schedule.entries) * (k + 1) / runs);
    Workspace ws;
    const std::size_t n = std::min(index.size(), ws.index_table.size());
    std::copy_n(index.begin(), n, ws.index_table.begin());
    ws.index_len = n;
    ws.pak = std::make_unique<ViewArchive>(archive);
    RunSink sink(*sinks[k]);
    DrawingMachine m(ws, sink, schedule);
    Carry carry;
    for (int j = 0; j < to; ++j) {
      sink.wanted_ = j + 1 >= from;
      sink.on = j >= from;
      schedule.walk(m, j, carry);
    }
  });
  return runs;
}

}  // namespace pak2bmp::pack

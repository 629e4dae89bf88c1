#pragma once
// The pictures of an archive as the program's converters make them, in
// memory: a sink that records every picture (or its refusal), and one that
// compares every picture of a new archive with what it must be.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "convert/workspace.hpp"
#include "convert/schedule.hpp"
#include "convert/sink.hpp"

namespace pak2bmp::pack {

using ColourWords = std::array<std::uint16_t, 256>;

ColourWords colour_words(Bytes palette);

struct PictureValues {
  bool made = false;  // false: the converter refused it
  int entry = 0;
  std::string_view layout;  // as the walk names it
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  ColourWords words{};
};

class CaptureSink final : public Sink {
 public:
  void countdown(int, int) override {}
  void save(const Picture& picture, const PictureInfo& info) override;
  void refuse(const Refusal& refusal) override;
  void warn(int, const Fault&) override {}

  std::vector<PictureValues> pictures;  // by output number
};

// What a picture of a new archive must be: a view of the original, or of
// its edit.
struct ExpectedPicture {
  bool made = false;
  std::int32_t width = 0, height = 0;
  Bytes pixels;
  const ColourWords* words = nullptr;
};

ExpectedPicture expect_original(const PictureValues& v);

// Compares each picture, as the converter hands it over, with the picture
// of the same number in `expected`; the numbers that differ (in size,
// pixels, colour words, or in being made at all) are kept in `differs`.
class VerifySink final : public Sink {
 public:
  explicit VerifySink(std::vector<ExpectedPicture> expected) : expected_(std::move(expected)) {}
  void countdown(int, int) override {}
  void save(const Picture& picture, const PictureInfo& info) override;
  void refuse(const Refusal& refusal) override;
  void warn(int, const Fault&) override {}

  // Pictures the conversion did not reach count as different too.
  std::vector<int> differs() const;

 private:
  void seen(int number, bool same);
  std::vector<ExpectedPicture> expected_;
  std::vector<int> differs_;
  std::vector<bool> seen_;
};

// Converts an archive held in memory with its index, as a run would. The
// bytes are read where they are, not copied.
void convert_in_memory(const Schedule& schedule, Bytes index, Bytes archive, Sink& sink);

// The same with up to `jobs` threads decoding ahead (the walk on several
// threads, convert_ahead()), the sink called in the walk's order from the
// calling thread; with 1, the walk in order.
void convert_on_threads(const Schedule& schedule, Bytes index, Bytes archive, int jobs, Sink& sink);

}  // namespace pak2bmp::pack

/*
 * Turns fuzzer bytes into bounded fields and checks, call by call, what a converter reports about
 * its walk. A failed check prints one line and aborts, so later code may rely on what was checked.
 * The sink is told of each entry through the countdown, and saved and refused pictures share one
 * number sequence. Any window must be set before the first countdown, and finish comes after the
 * walk, when the counters are final.
 */
#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "imaging/bmp.hpp"
#include "output/wording.hpp"

namespace pak2bmp::fuzz {

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::uint32_t Cursor::u8() {
  const Bytes b = take(1);
  return b.empty() ? 0 : b[0];
}

// Fields are taken one after the other, least significant byte first.
std::uint32_t Cursor::le16() {
  // The low byte is read in its own statement because the operands of | have no fixed order, and
  // both reads move the cursor.
  const std::uint32_t lo = u8();
  return lo | u8() << 8;
}

std::uint32_t Cursor::le32() {
  const std::uint32_t lo = le16();
  return lo | le16() << 16;
}

std::uint32_t Cursor::le24() {
  const std::uint32_t lo = le16();
  return lo | u8() << 16;
}

Bytes Cursor::take(std::size_t n) {
  // Clamping keeps pos_ at or below the size, so the subtraction cannot wrap: with 3 bytes left,
  // take(5) gives 3 and later calls give none.
  const std::size_t k = std::min(n, data_.size() - pos_);
  const Bytes b = data_.subspan(pos_, k);
  pos_ += k;
  return b;
}

namespace {

// Counts the bytes of a BMP instead of keeping them.
class CountingSink final : public ByteSink {
 public:
  bool write(Bytes bytes) override {
    count += bytes.size();
    return true;
  }
  std::uint64_t count = 0;
};

}  // namespace

void CheckingSink::countdown(int remaining, int digits) {
  // The start is worked out here, not in the constructor, because window() may move first_: 10
  // entries from entry 4 start at 5.
  if (!started_) next_countdown_ = entries_ - 1 - first_;
  started_ = true;
  check(digits == digits_, "countdown width");
  check(remaining == next_countdown_, "countdown value out of order");
  --next_countdown_;
}

void CheckingSink::number(std::string_view tag, int number, int entry) {
  check(tag == tag_, "picture under a foreign tag");
  check(number == next_number_, "output numbers not consecutive");
  check(number >= 0 && number < 0x1000, "output number outside three hex digits");
  check(entry >= first_ && entry <= last_, "picture from an entry outside the table or the walk");
  if (tag_ == "ADV") check(number == entry, "ADV output number differs from its entry");
  ++next_number_;
}

void CheckingSink::save(const Picture& picture, const PictureInfo& info) {
  number(info.tag, info.number, info.entry);
  check(picture.width > 0 && picture.height >= 0, "saved a picture of no width or of negative height");
  // The product is taken in 64 bits so that large sizes cannot wrap to a matching count; the check
  // above has ruled out negative sides.
  check(picture.pixels.size() == std::uint64_t(picture.width) * std::uint64_t(picture.height) &&
            picture.pixels.size() <= kCanvasSize,
        "saved a picture that does not fit the canvas");
  check(picture.palette.size() == kPaletteBytes, "saved a picture without its 256 colour words");
  if (thorough_) {
    CountingSink bytes;
    check(write_bmp(bytes, picture), "the BMP writer refused a saved picture");
    check(bytes.count == bmp_file_size(picture.width, picture.height), "BMP length differs from its header");
  }
  ++saved_;
  if (!keep_trace_) return;
  // FNV-1a over the size, the pixels and the palette.
  std::uint64_t h = 0xcbf29ce484222325u;
  const auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 0x100000001b3u; };
  for (int shift = 0; shift < 32; shift += 8) {
    mix(static_cast<std::uint8_t>(picture.width >> shift));
    mix(static_cast<std::uint8_t>(picture.height >> shift));
  }
  for (std::uint8_t b : picture.pixels) mix(b);
  for (std::uint8_t b : picture.palette) mix(b);
  trace_.push_back(h);
}

void CheckingSink::refuse(const Refusal& refusal) {
  number(refusal.tag, refusal.number, refusal.entry);
  check(!refusal.fault.ok() && (!thorough_ || !describe(refusal.fault).empty()), "refusal without a fault");
  // A refusal is marked by its kind (a saved picture's hash is never that small).
  if (keep_trace_) trace_.push_back(static_cast<std::uint64_t>(refusal.fault.kind));
  ++refused_;
}

void CheckingSink::warn(int entry, const Fault& fault) {
  check(entry >= first_ && entry <= last_, "warning about an entry outside the table or the walk");
  check(!fault.ok(), "a warning without a fault");
}

void CheckingSink::finish() const {
  // The last entry shows entries_ - 1 - last_ and the counter then drops once more, so a full walk
  // ends at -1. Without started_, a window ending at entries_ - 2 would pass with no countdown, as
  // the counter begins at 0.
  check(started_ && next_countdown_ == entries_ - 2 - last_, "the countdown did not reach the last entry walked");
  // Every ADV entry gives one picture, written or refused. (A converter
  // that gives nothing at all is one not built yet, and passes.)
  if (tag_ == "ADV" && saved_ + refused_ > 0) {
    check(saved_ + refused_ == last_ - first_ + 1, "an ADV entry gave no picture");
  }
}

}  // namespace pak2bmp::fuzz

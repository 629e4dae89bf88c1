// Fuzz target: the flag-run decoder on arbitrary bytes and destination sizes.
//
// Input: bytes 0-2 give the destination size (24-bit, folded into 0 to
// 307,201 so that the sizes around the sheet buffer's are reached), the rest
// is the packed sheet. Both decoders run into exactly-sized buffers, so any
// access past them is caught by the address sanitizer, and their results are
// compared with a decoder written here a group at a time.

#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "imaging/flagrun.hpp"
#include "convert/workspace.hpp"

namespace {

using namespace pak2bmp;
using fuzz::check;

constexpr std::uint8_t kUntouched = 0xA5;

// The expected output, built group by group: each control byte is followed
// by one literal per set bit. Returns the expected status and fills `out`
// (sized like the destination, preset to kUntouched) and `consumed`.
UnpackStatus oracle(Bytes src, std::vector<std::uint8_t>& out, std::size_t& consumed) {
  consumed = 0;
  if (src.size() < 4) return UnpackStatus::no_header;
  const std::size_t n = src[0] | std::size_t{src[1]} << 8 | std::size_t{src[2]} << 16;
  if (n > out.size()) return UnpackStatus::too_large;
  std::size_t pos = 4, done = 0;
  std::uint8_t last = 0;
  while (done < n) {
    if (pos == src.size()) {
      consumed = pos;
      return UnpackStatus::stream_ends;
    }
    const std::uint8_t control = src[pos++];
    for (int bit = 7; bit >= 0 && done < n; --bit) {
      if (control >> bit & 1) {
        if (pos == src.size()) {
          consumed = pos;
          return UnpackStatus::stream_ends;
        }
        last = src[pos++];
      }
      out[done++] = last;
    }
  }
  consumed = pos;
  return UnpackStatus::ok;
}

void check_one(Bytes src, std::size_t dst_size, UnpackResult (*decode)(Bytes, MutableBytes)) {
  std::vector<std::uint8_t> dst(dst_size, kUntouched);
  std::vector<std::uint8_t> want(dst_size, kUntouched);
  std::size_t want_consumed = 0;
  const UnpackStatus want_status = oracle(src, want, want_consumed);

  const UnpackResult r = decode(src, dst);
  check(r.status == want_status, "decoder status differs from the group-wise decoder");
  check(r.consumed <= src.size(), "decoder claims to have used bytes past its source");
  if (want_status != UnpackStatus::no_header) {
    check(r.length == (src[0] | std::uint32_t{src[1]} << 8 | std::uint32_t{src[2]} << 16),
          "decoded length is not the header's");
  }
  if (want_status == UnpackStatus::ok || want_status == UnpackStatus::stream_ends) {
    check(r.consumed == want_consumed, "decoder used a different number of source bytes");
  }
  check(dst == want, "decoded bytes differ (or bytes past the decoded length were touched)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Cursor in(Bytes(data, size));
  std::size_t dst_size = in.le24();
  if (dst_size > kSheetBufSize + 1) dst_size %= kSheetBufSize + 2;
  // A copy of exactly the packed bytes, so the sanitizer sees its end.
  const Bytes rest = in.rest();
  const std::vector<std::uint8_t> src(rest.begin(), rest.end());
  check_one(src, dst_size, flagrun_unpack);
  check_one(src, dst_size, flagrun_unpack_reference);
  return 0;
}

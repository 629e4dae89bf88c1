#include "imaging/flagrun.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pak2bmp {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using Decoder = UnpackResult (*)(Bytes, MutableBytes);

constexpr std::uint8_t kGuard = 0xA5;

// One hand-worked packed sheet. The source is handed over as a vector of
// exactly its own size, so that a read past its end is a read past the
// allocation (and the sanitizer build catches it).
struct Case {
  std::string name;
  ByteVec packed;
  ByteVec expect;  // bytes written from position 0; everything after stays guard
  UnpackStatus status;
  std::size_t consumed;
};

ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

ByteVec repeat(std::uint8_t b, std::size_t n) { return ByteVec(n, b); }

// The worked example: n = 10; control 20 gives 00 00, then literal 7F and
// five repeats; control C0 gives the literals 01 and 02 and its low six bits
// are never used.
const ByteVec kExample = {0x0A, 0x00, 0x00, 0x00, 0x20, 0x7F, 0xC0, 0x01, 0x02};
const ByteVec kExampleOut = {0x00, 0x00, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x01, 0x02};

std::vector<Case> cases() {
  const ByteVec lits18 = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<Case> t = {
      {"worked_example", kExample, kExampleOut, UnpackStatus::ok, 9},
      {"byte3_ignored", {0x0A, 0x00, 0x00, 0xEE, 0x20, 0x7F, 0xC0, 0x01, 0x02}, kExampleOut,
       UnpackStatus::ok, 9},
      // n = 0: only the head is read, even when more bytes follow.
      {"empty", {0x00, 0x00, 0x00, 0x00}, {}, UnpackStatus::ok, 4},
      {"empty_more_follows", {0x00, 0x00, 0x00, 0x33, 0xFF, 0x01}, {}, UnpackStatus::ok, 4},
      // Control 00: eight zeros, no literal; the byte after it is not used.
      {"control_00", {0x08, 0x00, 0x00, 0x00, 0x00, 0x55}, repeat(0, 8), UnpackStatus::ok, 5},
      {"control_ff", cat({{0x08, 0x00, 0x00, 0x00, 0xFF}, lits18}), lits18, UnpackStatus::ok, 13},
      // n = 8 reads exactly one control byte: the 80 after the literals stays.
      {"n8_one_control", cat({{0x08, 0x00, 0x00, 0x00, 0xFF}, lits18, {0x80, 0x09}}), lits18,
       UnpackStatus::ok, 13},
      // n = 9 reads a second control byte and only its bit 7.
      {"n9_bit7_set", cat({{0x09, 0x00, 0x00, 0x00, 0xFF}, lits18, {0xBF, 0x09, 0x0A}}),
       cat({lits18, {0x09}}), UnpackStatus::ok, 15},
      {"n9_bit7_clear", cat({{0x09, 0x00, 0x00, 0x00, 0xFF}, lits18, {0x7F, 0x09}}),
       cat({lits18, {0x08}}), UnpackStatus::ok, 14},
      // The last literal carries into the next group: group two starts with a
      // clear bit and repeats 05, then takes 06.
      {"carried_literal", {0x10, 0x00, 0x00, 0x00, 0x01, 0x05, 0x40, 0x06},
       cat({repeat(0, 7), {0x05, 0x05, 0x06}, repeat(6, 6)}), UnpackStatus::ok, 8},
      {"carried_across_zero_groups", {0x18, 0x00, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00},
       cat({repeat(0, 7), repeat(9, 17)}), UnpackStatus::ok, 8},
      // The worked example cut short: each prefix is written, the rest is left.
      {"ends_after_head", ByteVec(kExample.begin(), kExample.begin() + 4), {},
       UnpackStatus::stream_ends, 4},
      {"ends_before_literal", ByteVec(kExample.begin(), kExample.begin() + 5), {0x00, 0x00},
       UnpackStatus::stream_ends, 5},
      {"ends_before_control", ByteVec(kExample.begin(), kExample.begin() + 6),
       ByteVec(kExampleOut.begin(), kExampleOut.begin() + 8), UnpackStatus::stream_ends, 6},
      {"ends_after_control", ByteVec(kExample.begin(), kExample.begin() + 7),
       ByteVec(kExampleOut.begin(), kExampleOut.begin() + 8), UnpackStatus::stream_ends, 7},
      {"ends_before_last_literal", ByteVec(kExample.begin(), kExample.begin() + 8),
       ByteVec(kExampleOut.begin(), kExampleOut.begin() + 9), UnpackStatus::stream_ends, 8},
  };
  // A longer stream so that whole groups (the fast path) are exercised: FF
  // groups, a run of 00 groups, a mixed group, and a tail shorter than a group.
  ByteVec packed = {58, 0, 0, 0};
  ByteVec out;
  packed.push_back(0xFF);
  for (std::uint8_t b = 0x10; b < 0x18; ++b) {
    packed.push_back(b);
    out.push_back(b);
  }
  for (int g = 0; g < 5; ++g) {
    packed.push_back(0x00);
    for (int k = 0; k < 8; ++k) out.push_back(0x17);
  }
  packed.insert(packed.end(), {0x5A, 0x21, 0x22, 0x23, 0x24});  // 0101 1010
  out.insert(out.end(), {0x17, 0x21, 0x21, 0x22, 0x23, 0x23, 0x24, 0x24});
  packed.insert(packed.end(), {0xC0, 0x31, 0x32});  // n = 58: two more bytes
  out.insert(out.end(), {0x31, 0x32});
  t.push_back({"long_mixed", packed, out, UnpackStatus::ok, packed.size()});
  return t;
}

struct Named {
  const char* name;
  Decoder decode;
};
const Named kDecoders[] = {{"fast", flagrun_unpack},
                           {"portable", flagrun_unpack_portable},
                           {"reference", flagrun_unpack_reference}};

TEST(Flagrun, HandWorkedCases) {
  for (const Named& dec : kDecoders) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(dec.name) + " " + c.name);
      const std::size_t n = c.packed[0] | c.packed[1] << 8 | c.packed[2] << 16;
      ByteVec dst(n + 16, kGuard);
      const ByteVec src = c.packed;
      const UnpackResult r = dec.decode(src, dst);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.length, n);
      EXPECT_EQ(r.consumed, c.consumed);
      ByteVec want = c.expect;
      want.resize(dst.size(), kGuard);
      EXPECT_EQ(dst, want);
    }
  }
}

// Every stream that decodes whole reads exactly up to its last used byte:
// one byte fewer and it runs out, with all but the last output byte (or
// more) written.
TEST(Flagrun, EndsExactlyAtLastUsedByte) {
  for (const Named& dec : kDecoders) {
    for (const Case& c : cases()) {
      if (c.status != UnpackStatus::ok || c.consumed <= kPackedHeaderSize) continue;
      SCOPED_TRACE(std::string(dec.name) + " " + c.name);
      const ByteVec exact(c.packed.begin(), c.packed.begin() + c.consumed);
      ByteVec dst(c.expect.size(), kGuard);
      UnpackResult r = dec.decode(exact, dst);
      EXPECT_EQ(r.status, UnpackStatus::ok);
      EXPECT_EQ(r.consumed, c.consumed);
      EXPECT_EQ(dst, c.expect);

      const ByteVec shorter(c.packed.begin(), c.packed.begin() + c.consumed - 1);
      r = dec.decode(shorter, dst);
      EXPECT_EQ(r.status, UnpackStatus::stream_ends);
      EXPECT_EQ(r.consumed, shorter.size());
    }
  }
}

TEST(Flagrun, Refusals) {
  for (const Named& dec : kDecoders) {
    SCOPED_TRACE(dec.name);
    // Fewer than four bytes: no length.
    for (std::size_t len = 0; len < 4; ++len) {
      const ByteVec src(kExample.begin(), kExample.begin() + len);
      ByteVec dst(16, kGuard);
      EXPECT_EQ(dec.decode(src, dst).status, UnpackStatus::no_header);
      EXPECT_EQ(dst, ByteVec(16, kGuard));
    }
    EXPECT_FALSE(flagrun_length(Bytes(kExample).first(3)).has_value());
    // The length is all three bytes: 03 02 01 is 66,051, one more than room.
    const ByteVec big = {0x03, 0x02, 0x01, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(flagrun_length(big), 66051u);
    ByteVec dst(66050, kGuard);
    UnpackResult r = dec.decode(big, dst);
    EXPECT_EQ(r.status, UnpackStatus::too_large);
    EXPECT_EQ(r.length, 66051u);
    EXPECT_EQ(dst, ByteVec(66050, kGuard));
    // n = 10 into 9 bytes: refused whole, nothing written.
    ByteVec nine(9, kGuard);
    r = dec.decode(kExample, nine);
    EXPECT_EQ(r.status, UnpackStatus::too_large);
    EXPECT_EQ(nine, ByteVec(9, kGuard));
    // Into exactly ten bytes it fits.
    ByteVec ten(10, kGuard);
    EXPECT_EQ(dec.decode(kExample, ten).status, UnpackStatus::ok);
    EXPECT_EQ(ten, kExampleOut);
  }
}

// Random packed sheets: a real encoder's output at several literal
// densities and lengths, cut short or followed by junk, and plain noise.
// Both decoders must agree on everything, including the bytes they leave.
ByteVec random_stream(std::mt19937& rng, std::size_t n, double density) {
  ByteVec v = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(rng())};
  std::bernoulli_distribution lit(density);
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint8_t control = 0;
    ByteVec lits;
    for (int k = 0; k < 8; ++k) {
      if (lit(rng)) {
        control |= static_cast<std::uint8_t>(0x80 >> k);
        lits.push_back(static_cast<std::uint8_t>(rng()));
      }
    }
    v.push_back(control);
    v.insert(v.end(), lits.begin(), lits.end());
  }
  return v;
}

void expect_same(const ByteVec& src, std::size_t room, std::uint8_t fill) {
  ByteVec want(room, fill);
  const UnpackResult rw = flagrun_unpack_reference(src, want);
  for (Decoder fast : {flagrun_unpack, flagrun_unpack_portable}) {
    ByteVec got(room, fill);
    const UnpackResult rg = fast(src, got);
    ASSERT_EQ(rg.status, rw.status);
    ASSERT_EQ(rg.length, rw.length);
    ASSERT_EQ(rg.consumed, rw.consumed);
    ASSERT_EQ(got, want);
  }
}

TEST(Flagrun, FastMatchesReference) {
  std::mt19937 rng(20261220);
  const double densities[] = {0.0, 0.02, 0.1, 0.5, 0.9, 0.98, 1.0};
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    const double density = densities[round % 7];
    std::size_t n = 0;
    switch (round % 4) {
      case 0: n = rng() % 40; break;
      case 1: n = rng() % 300; break;
      case 2: n = 61972; break;
      default: n = rng() % 70000; break;
    }
    ByteVec src = random_stream(rng, n, density);
    const std::uint8_t fill = static_cast<std::uint8_t>(rng());
    switch (rng() % 4) {
      case 0: break;  // exact
      case 1: src.resize(src.size() - rng() % std::min<std::size_t>(src.size() - 3, 20)); break;
      case 2: src.resize(4 + rng() % (src.size() - 3)); break;
      default:
        for (int k = rng() % 16; k > 0; --k) src.push_back(static_cast<std::uint8_t>(rng()));
    }
    // Room: exact, with spare, or one short.
    const std::size_t room = round % 3 == 0 ? n : round % 3 == 1 ? n + rng() % 40 : (n ? n - 1 : 0);
    expect_same(src, room, fill);
  }
  // Noise: any bytes at all, with a small length so that it ends somewhere.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    ByteVec src(rng() % 200);
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    if (src.size() >= 3) src[2] = 0;
    if (src.size() >= 2) src[1] &= 0x03;
    expect_same(src, 1100, 0x5C);
  }
}

}  // namespace
}  // namespace pak2bmp

#include "imaging/flagrun_encode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/flagrun.hpp"

namespace pak2bmp {
namespace {

using ByteVec = std::vector<std::uint8_t>;

ByteVec encode(const ByteVec& data) {
  ByteVec out(flagrun_bound(data.size()), 0xA5);
  const EncodeResult r = flagrun_encode(data, out);
  EXPECT_EQ(r.status, EncodeStatus::ok);
  out.resize(r.length);
  return out;
}

// Hand-worked codings.
struct Case {
  std::string name;
  ByteVec data;
  ByteVec coded;
};

class EncodeCase : public testing::TestWithParam<Case> {};

TEST_P(EncodeCase, GivesTheShortestCoding) {
  const Case& c = GetParam();
  EXPECT_EQ(encode(c.data), c.coded);
  EXPECT_EQ(flagrun_encoded_length(c.data), c.coded.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeCase,
    testing::Values(
        Case{"empty", {}, {0x00, 0x00, 0x00, 0x00}},
        // A leading 0 repeats the initial last literal: no literal at all.
        Case{"one_zero", {0x00}, {0x01, 0x00, 0x00, 0x00, 0x00}},
        // The unused bits of the final control byte are 0.
        Case{"one_byte", {0x07}, {0x01, 0x00, 0x00, 0x00, 0x80, 0x07}},
        Case{"eight_distinct", {1, 2, 3, 4, 5, 6, 7, 8},
             {0x08, 0x00, 0x00, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}},
        Case{"nine_distinct", {1, 2, 3, 4, 5, 6, 7, 8, 9},
             {0x09, 0x00, 0x00, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 9}},
        // The format's worked example, coded back.
        Case{"worked_example", {0x00, 0x00, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x01, 0x02},
             {0x0A, 0x00, 0x00, 0x00, 0x20, 0x7F, 0xC0, 0x01, 0x02}},
        Case{"all_zero", ByteVec(17, 0), {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // A repeat carries over the group boundary: group two starts clear.
        Case{"carried_literal", {0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 6, 6, 6, 6, 6, 6},
             {0x10, 0x00, 0x00, 0x00, 0x01, 0x05, 0x20, 0x06}},
        // Equal neighbours that differ from the last literal cost one literal.
        Case{"alternating", {9, 9, 0, 0, 9, 9, 0, 0}, {0x08, 0x00, 0x00, 0x00, 0xAA, 9, 0, 9, 0}}),
    [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// The decoded length goes into the 24-bit header, lowest byte first.
TEST(FlagrunEncode, HeaderHoldsTheLength) {
  const ByteVec data(0x012345, 0x33);
  const ByteVec coded = encode(data);
  EXPECT_EQ(coded[0], 0x45);
  EXPECT_EQ(coded[1], 0x23);
  EXPECT_EQ(coded[2], 0x01);
  EXPECT_EQ(coded[3], 0x00);
}

TEST(FlagrunEncode, RefusesWhatItCannotWrite) {
  ByteVec dst(5, 0xA5);
  const ByteVec data = {1, 2};
  const EncodeResult r = flagrun_encode(data, dst);
  EXPECT_EQ(r.status, EncodeStatus::no_room);
  EXPECT_EQ(r.length, 7u);
  EXPECT_EQ(dst, ByteVec(5, 0xA5));

  const ByteVec huge(kFlagrunMaxLength + 1, 0);
  ByteVec big(flagrun_bound(huge.size()));
  EXPECT_EQ(flagrun_encode(huge, big).status, EncodeStatus::too_long);
}

// Round trips through both decoders on random data of several kinds and
// lengths; the coding uses exactly one literal per change of value and stays
// within the bound.
TEST(FlagrunEncode, RoundTripsThroughTheDecoders) {
  std::mt19937 rng(20240611);
  const std::size_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 255, 256, 4097, 61972, 77332};
  enum Kind { random_bytes, all_zero, all_distinct, long_runs, few_values };
  for (const std::size_t n : lengths) {
    for (const Kind kind : {random_bytes, all_zero, all_distinct, long_runs, few_values}) {
      ByteVec data(n);
      std::uint8_t run_value = 0;
      for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
          case random_bytes: data[i] = static_cast<std::uint8_t>(rng()); break;
          case all_zero: data[i] = 0; break;
          case all_distinct: data[i] = static_cast<std::uint8_t>(i % 255 + 1); break;
          case long_runs:
            if (rng() % 300 == 0) run_value = static_cast<std::uint8_t>(rng());
            data[i] = run_value;
            break;
          case few_values: data[i] = static_cast<std::uint8_t>(rng() % 3); break;
        }
      }
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      const ByteVec coded = encode(data);
      std::size_t changes = 0;
      std::uint8_t last = 0;
      for (const std::uint8_t b : data) {
        if (b != last) ++changes;
        last = b;
      }
      EXPECT_EQ(coded.size(), 4 + (n + 7) / 8 + changes);
      EXPECT_LE(coded.size(), flagrun_bound(n));
      if (kind == all_distinct) {
        EXPECT_EQ(coded.size(), flagrun_bound(n));
      }
      for (const auto decode : {flagrun_unpack, flagrun_unpack_reference}) {
        ByteVec out(n + 3, 0xA5);
        const UnpackResult r = decode(coded, out);
        ASSERT_EQ(r.status, UnpackStatus::ok);
        EXPECT_EQ(r.length, n);
        EXPECT_EQ(r.consumed, coded.size());
        EXPECT_EQ(ByteVec(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), data);
        EXPECT_EQ(ByteVec(out.end() - 3, out.end()), ByteVec(3, 0xA5));
      }
    }
  }
}

}  // namespace
}  // namespace pak2bmp

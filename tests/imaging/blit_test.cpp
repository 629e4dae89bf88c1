#include "imaging/blit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pak2bmp {
namespace {

using ByteVec = std::vector<std::uint8_t>;

constexpr std::size_t kBuf = 307200;
constexpr std::uint8_t kMark = 0xEE;

// A 256 x 240 sheet whose pixels are never 0 and whose header bytes differ
// from every pixel, so a misplaced read shows.
ByteVec full_sheet() {
  ByteVec s(kBuf, 0);
  for (std::size_t i = 0; i < 12; ++i) s[i] = 0xF0;
  for (std::size_t i = 0; i < 256 * 240; ++i) s[12 + i] = static_cast<std::uint8_t>(1 + i % 239);
  return s;
}

std::uint8_t pixel(const ByteVec& sheet, int x, int y) { return sheet[12 + 256 * y + x]; }

TEST(Blit, WholeSheetOnNarrowCanvas) {
  const ByteVec sheet = full_sheet();
  ByteVec canvas(kBuf, 0);
  EXPECT_TRUE(blit_sheet(sheet, canvas, 256, {0, 0, 0, 0, 256, 240}));
  EXPECT_EQ(canvas[0], sheet[12]);
  for (std::size_t i = 0; i < 256 * 240; ++i) ASSERT_EQ(canvas[i], sheet[12 + i]) << i;
  for (std::size_t i = 256 * 240; i < kBuf; ++i) ASSERT_EQ(canvas[i], 0) << i;
}

TEST(Blit, HalvesOfWideCanvasTouchOnlyTheirArea) {
  const ByteVec sheet = full_sheet();
  struct Place {
    int x, y;
  };
  for (const Place p : {Place{256, 0}, Place{0, 240}}) {
    SCOPED_TRACE(p.x);
    ByteVec canvas(kBuf, kMark);
    EXPECT_TRUE(blit_sheet(sheet, canvas, 512, {p.x, p.y, 0, 0, 256, 240}));
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 512; ++x) {
        const bool inside = x >= p.x && x < p.x + 256 && y >= p.y && y < p.y + 240;
        const std::uint8_t want = inside ? pixel(sheet, x - p.x, y - p.y) : kMark;
        ASSERT_EQ(canvas[512 * y + x], want) << x << "," << y;
      }
    }
  }
}

TEST(Blit, IndexZeroIsTransparentAndLaterCallsDrawOver) {
  ByteVec zeros(kBuf, 0);
  ByteVec canvas(kBuf, kMark);
  EXPECT_TRUE(blit_sheet(zeros, canvas, 256, {0, 0, 0, 0, 256, 240}));
  EXPECT_EQ(canvas, ByteVec(kBuf, kMark));

  // First a 4 x 2 block of 7s, then over it, one column to the right, a
  // block whose pixels alternate 0 and 9: the 7s show through the 0s.
  ByteVec a(kBuf, 0), b(kBuf, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      a[12 + 256 * y + x] = 7;
      b[12 + 256 * y + x] = (x % 2) ? 9 : 0;
    }
  }
  ByteVec small(8 * 3, 1);
  EXPECT_TRUE(blit_sheet(a, small, 8, {1, 0, 0, 0, 4, 2}));
  EXPECT_TRUE(blit_sheet(b, small, 8, {2, 0, 0, 0, 4, 2}));
  const ByteVec want = {1, 7, 7, 9, 7, 9, 1, 1,  //
                        1, 7, 7, 9, 7, 9, 1, 1,  //
                        1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(small, want);
}

TEST(Blit, EmptyRectanglesDrawNothing) {
  const ByteVec sheet = full_sheet();
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{0, 10}, Size{10, 0}, Size{-1, 10}, Size{10, -5}, Size{-3, -3}}) {
    ByteVec canvas(kBuf, kMark);
    EXPECT_TRUE(blit_sheet(sheet, canvas, 256, {3, 3, 0, 0, s.w, s.h}));
    EXPECT_EQ(canvas, ByteVec(kBuf, kMark)) << s.w << "x" << s.h;
  }
}

TEST(Blit, RowLengthIsTheOneGiven) {
  ByteVec sheet(12 + 256 * 2, 0);
  for (int x = 0; x < 3; ++x) {
    sheet[12 + x] = static_cast<std::uint8_t>(1 + x);         // row 0: 1 2 3
    sheet[12 + 256 + x] = static_cast<std::uint8_t>(4 + x);   // row 1: 4 5 6
  }
  ByteVec c4(4 * 4, 0), c6(6 * 4, 0);
  EXPECT_TRUE(blit_sheet(sheet, c4, 4, {1, 1, 0, 0, 3, 2}));
  EXPECT_TRUE(blit_sheet(sheet, c6, 6, {1, 1, 0, 0, 3, 2}));
  EXPECT_EQ(c4, (ByteVec{0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0}));
  EXPECT_EQ(c6, (ByteVec{0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Blit, RowsWrapLinearly) {
  // Source columns 254 to 257 of row 0 are 254, 255 of row 0 and then 0, 1
  // of row 1; on a canvas 4 wide, a row starting at column 2 runs on into
  // the next canvas row.
  ByteVec sheet(12 + 256 * 3, 0);
  sheet[12 + 254] = 0x21;
  sheet[12 + 255] = 0x22;
  sheet[12 + 256] = 0x23;
  sheet[12 + 257] = 0x24;
  sheet[12 + 256 + 254] = 0x31;
  sheet[12 + 256 + 255] = 0x32;
  sheet[12 + 512] = 0x33;
  sheet[12 + 513] = 0x34;
  ByteVec canvas(4 * 4, 0);
  EXPECT_TRUE(blit_sheet(sheet, canvas, 4, {2, 0, 254, 0, 4, 2}));
  EXPECT_EQ(canvas, (ByteVec{0, 0, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34, 0, 0, 0, 0, 0, 0}));
}

TEST(Blit, ClipsAtBothBuffersAndTouchesNothingOutside) {
  // Both buffers are windows into larger blocks whose outside bytes are
  // marked: a stray read would draw 0x5A, a stray write would change kMark.
  ByteVec sheet_block(16 + 12 + 256 * 2 + 16, 0x5A);
  const MutableBytes sheet_all(sheet_block);
  const MutableBytes sheet = sheet_all.subspan(16, 12 + 256 * 2);
  for (std::size_t i = 0; i < 12; ++i) sheet[i] = 0xF0;
  for (std::size_t i = 12; i < sheet.size(); ++i) sheet[i] = static_cast<std::uint8_t>(i % 200 + 1);
  ByteVec canvas_block(16 + 8 * 4 + 16, kMark);
  const MutableBytes canvas = MutableBytes(canvas_block).subspan(16, 8 * 4);
  for (auto& b : canvas) b = 0;

  struct Clip {
    int dx, dy, sx, sy, w, h;
  };
  const Clip clips[] = {
      {6, 3, 0, 0, 4, 1},     // past the canvas end
      {-2, 0, 0, 0, 4, 1},    // before the canvas start
      {0, -1, 0, 0, 3, 2},    // a row above the canvas
      {0, 0, 0, 1, 3, 2},     // sheet row 2 does not exist
      {0, 0, -14, 0, 4, 1},   // before the sheet start (into its header and past)
      {0, 0, 250, 1, 10, 1},  // sheet row 1 runs past the sheet end
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " " << c.sx << "," << c.sy);
    for (auto& b : canvas) b = 0;
    EXPECT_FALSE(blit_sheet(sheet, canvas, 8, {c.dx, c.dy, c.sx, c.sy, c.w, c.h}));
    // Worked out per pixel: drawn exactly where both bytes are inside.
    ByteVec want(canvas.size(), 0);
    for (int j = 0; j < c.h; ++j) {
      for (int k = 0; k < c.w; ++k) {
        const long s = (c.sy + j) * 256L + c.sx + k + 12;
        const long d = (c.dy + j) * 8L + c.dx + k;
        if (s >= 0 && s < long(sheet.size()) && d >= 0 && d < long(canvas.size()) && sheet[s]) {
          want[d] = sheet[s];
        }
      }
    }
    EXPECT_EQ(ByteVec(canvas.begin(), canvas.end()), want);
    for (std::size_t i = 0; i < 16; ++i) {
      EXPECT_EQ(canvas_block[i], kMark);
      EXPECT_EQ(canvas_block[canvas_block.size() - 1 - i], kMark);
    }
    for (std::uint8_t b : canvas) EXPECT_NE(b, 0x5A);
  }
  // The first case by hand: row 3 columns 6, 7 get sheet pixels 0 and 1
  // (bytes 12 and 13); columns 8, 9 would be past the end.
  for (auto& b : canvas) b = 0;
  EXPECT_FALSE(blit_sheet(sheet, canvas, 8, {6, 3, 0, 0, 4, 1}));
  EXPECT_EQ(canvas[30], sheet[12]);
  EXPECT_EQ(canvas[31], sheet[13]);
}

// The check without drawing gives blit_sheet's answer: a table of
// rectangles at and past every edge of both buffers, on narrow, wide and
// negative row lengths.
TEST(Blit, InsideCheckAgreesWithTheBlit) {
  const ByteVec sheet = full_sheet();
  ByteVec canvas(kBuf, 0);
  const std::vector<SheetRect> rects = {
      {0, 0, 0, 0, 256, 240},        {256, 0, 0, 0, 256, 240},     {0, 240, 0, 0, 256, 240},
      {0, 0, 0, 0, 0, 5},            {0, 0, 0, 0, 5, -1},          {-1, 0, 0, 0, 4, 4},
      {0, -1, 0, 0, 4, 4},           {0, 0, -13, 0, 4, 4},         {0, 0, -12, 0, 4, 4},
      {0, 0, 0, -1, 4, 1},           {0, 0, 0, 1199, 256, 1},      {0, 0, 0, 1199, 257, 1},
      {0, 0, 244, 1199, 13, 1},      {0, 0, 244, 1199, 12, 1},     {0, 599, 0, 0, 512, 1},
      {1, 599, 0, 0, 512, 1},        {0, 0, 255, 255, 255, 255},   {300, 100, 10, 10, 200, 200},
      {0, 0, 0, 0, 256, 1200},       {0, 0, 0, 0, 256, 1201},
  };
  for (const std::int32_t img_width : {256, 512, 320, 8, -256}) {
    for (const SheetRect& r : rects) {
      SCOPED_TRACE(testing::Message() << img_width << ": " << r.dst_x << "," << r.dst_y << " " << r.src_x << ","
                                      << r.src_y << " " << r.width << "x" << r.height);
      EXPECT_EQ(sheet_rect_inside(sheet.size(), canvas.size(), img_width, r), blit_sheet(sheet, canvas, img_width, r));
    }
  }
}

}  // namespace
}  // namespace pak2bmp

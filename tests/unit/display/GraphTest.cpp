#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

#include "DisplayFixture.h"
#include "display/Graph.h"
#include "state/Works.h"

using displaytest::MemoryFb;

namespace {

using Points = std::set<std::pair<int, int>>;

// The pixels of a 4-byte back buffer that are not 0.
Points inked(const MemoryFb& fb) {
  Points out;
  for (int y = 0; y < fb->height; y++)
    for (int x = 0; x < fb->width; x++) {
      const uint8_t* p = fb.backAt(x, y);
      if (p[0] || p[1] || p[2] || p[3]) out.insert({x, y});
    }
  return out;
}

}  // namespace

TEST(Pixels, EncodingsOfTwoAndFourBytes) {
  MemoryFb fb16(8, 4, 2);
  DrawLine(0, 0, 1, 0, 255, 0, 0, fb16);
  EXPECT_EQ(fb16.backAt(0, 0)[0], 0x00);
  EXPECT_EQ(fb16.backAt(0, 0)[1], 0xF8);
  DrawLine(0, 1, 1, 1, 0, 255, 0, fb16);
  EXPECT_EQ(fb16.backAt(0, 1)[0], 0xE0);
  EXPECT_EQ(fb16.backAt(0, 1)[1], 0x07);
  DrawLine(0, 2, 1, 2, 0, 0, 255, fb16);
  EXPECT_EQ(fb16.backAt(0, 2)[0], 0x1F);
  EXPECT_EQ(fb16.backAt(0, 2)[1], 0x00);

  MemoryFb fb32(8, 4, 4);
  fb32.fillBack(0xAA);
  DrawLine(0, 0, 1, 0, 10, 20, 30, fb32);
  const uint8_t* p = fb32.backAt(0, 0);
  EXPECT_EQ(p[0], 30);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);
  EXPECT_EQ(p[3], 0);
}

TEST(Pixels, OneAndThreeBytesDrawNothing) {
  for (int bpp : {1, 3}) {
    MemoryFb fb(8, 4, bpp);
    DrawLine(0, 0, 7, 3, 255, 255, 255, fb);
    DrawHorizontalLine(0, 1, 8, 255, 255, 255, fb);
    for (int i = 0; i < fb->size; i++) ASSERT_EQ(fb->back[i], 0) << "bpp " << bpp;
  }
}

TEST(Lines, BresenhamPointsBothEndsIncluded) {
  struct Case {
    int x0, y0, x1, y1;
    Points expected;
  } cases[] = {
      {10, 10, 10, 10, {}},
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {4, 0, 0, 2, {{4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
  };
  for (const Case& c : cases) {
    MemoryFb fb(16, 16, 4);
    DrawLine(c.x0, c.y0, c.x1, c.y1, 255, 255, 255, fb);
    EXPECT_EQ(inked(fb), c.expected) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

TEST(Lines, HorizontalLineEndsBeforeX1) {
  MemoryFb fb(16, 4, 4);
  DrawHorizontalLine(5, 1, 5, 255, 255, 255, fb);
  DrawHorizontalLine(9, 1, 4, 255, 255, 255, fb);
  EXPECT_TRUE(inked(fb).empty());
  DrawHorizontalLine(2, 2, 6, 255, 255, 255, fb);
  EXPECT_EQ(inked(fb), (Points{{2, 2}, {3, 2}, {4, 2}, {5, 2}}));
}

TEST(Lines, SkipRuleWorksOnByteOffsets) {
  // Offsets below 0 and from size - bytesPerPixel on are skipped (so the
  // very last pixel never takes a line); an x past the right edge lands on
  // the next line, as the offset says.
  MemoryFb fb(4, 3, 4);
  DrawHorizontalLine(-2, 0, 2, 255, 255, 255, fb);
  DrawHorizontalLine(0, 2, 4, 255, 255, 255, fb);
  DrawLine(5, 0, 5, 0, 255, 255, 255, fb);
  DrawHorizontalLine(5, 0, 6, 255, 255, 255, fb);
  EXPECT_EQ(inked(fb), (Points{{0, 0}, {1, 0}, {1, 1}, {0, 2}, {1, 2}, {2, 2}}));
}

// Horizontal lines and filled rectangles are written a run of bytes at a
// time; they must put exactly the pixels that plotting every x of the line
// under the skip rule puts, at both pixel sizes and over every edge.
TEST(Lines, RunsDrawWhatPlottingEachPixelDraws) {
  // The rule itself, one pixel at a time.
  auto reference = [](MemoryFb& fb, int x0, int y0, int x1, int y1, const uint8_t* px) {
    const int64_t bpp = fb->bytesPerPixel;
    for (int64_t y = y0; y < y1; y++)
      for (int64_t x = x0; x < x1; x++) {
        int64_t offset = x * bpp + y * fb->lineLength;
        if (offset < 0 || offset >= fb->size - bpp) continue;
        memcpy(fb->back + offset, px, static_cast<size_t>(bpp));
      }
  };
  struct Case {
    const char* what;
    int x0, y0, x1, y1;
  } cases[] = {
      {"inside", 2, 1, 9, 4},
      {"one pixel", 3, 2, 4, 3},
      {"empty", 5, 1, 5, 3},
      {"reversed", 7, 1, 2, 3},
      {"past the left edge onto the line above", -4, 2, 3, 4},
      {"past the right edge onto the line below", 8, 1, 15, 3},
      {"over the first pixel", -20, 0, 2, 1},
      {"up to the last pixel, which never takes one", 5, 5, 12, 6},
      {"lines above the buffer reached from the right", 20, -2, 30, 0},
      {"lines below the buffer reached from the left", -30, 6, -2, 8},
      {"far outside", -1000, -1000, -900, -990},
      {"the whole buffer and more", -50, -3, 60, 9},
  };
  for (int bpp : {2, 4}) {
    for (const Case& c : cases) {
      MemoryFb lines(12, 6, bpp), rect(12, 6, bpp), plotted(12, 6, bpp);
      for (MemoryFb* f : {&lines, &rect, &plotted}) f->fillBack(0x5a);
      for (int y = c.y0; y < c.y1; y++) DrawHorizontalLine(c.x0, y, c.x1, 250, 150, 7, lines);
      DrawFilledRect(c.x0, c.y0, c.x1, c.y1, 250, 150, 7, rect);
      // The pixel's bytes as a one-pixel line writes them.
      MemoryFb one(2, 2, bpp);
      DrawLine(0, 0, 1, 0, 250, 150, 7, one);
      reference(plotted, c.x0, c.y0, c.x1, c.y1, one->back);
      const size_t n = static_cast<size_t>(plotted->size);
      EXPECT_EQ(memcmp(lines->back, plotted->back, n), 0) << c.what << ", lines, " << bpp << " bytes a pixel";
      EXPECT_EQ(memcmp(rect->back, plotted->back, n), 0) << c.what << ", rectangle, " << bpp << " bytes a pixel";
    }
  }
  // Absurd coordinates finish and stay in the buffer (the sanitizer watches).
  MemoryFb fb(32, 16, 4);
  DrawFilledRect(INT_MIN, INT_MIN, INT_MAX, INT_MIN + 3, 1, 2, 3, fb);
  DrawFilledRect(INT_MIN, 3, INT_MIN + 5, 6, 1, 2, 3, fb);
  DrawFilledRect(-5, INT_MIN, 40, INT_MAX, 1, 2, 3, fb);
  EXPECT_TRUE(fb.backIs(0, 0, 1, 2, 3));
  EXPECT_TRUE(fb.backIs(31, 14, 1, 2, 3));
}

TEST(Lines, RectangleOutline) {
  Station st;
  st.link();
  MemoryFb fb(8, 8, 4);
  st.works.display.fb = fb;
  DrawRect(&st.works, 1, 1, 4, 3, 255, 255, 255);
  EXPECT_EQ(inked(fb), (Points{{1, 1}, {1, 2}, {1, 3}, {4, 1}, {4, 2}, {4, 3}, {2, 1}, {3, 1}, {2, 3}, {3, 3}}));
}

TEST(Lines, ExtremeCoordinatesStayInTheBuffer) {
  // Under the address sanitizer a write outside the buffer fails the test;
  // far-away lines must also finish promptly and still draw what crosses the screen.
  MemoryFb fb(32, 16, 4);
  const int big[] = {INT_MIN, -1000000, -33, 0, 31, 1000000, INT_MAX};
  for (int x0 : big)
    for (int y0 : big) {
      DrawLine(x0, y0, 16, 8, 1, 2, 3, fb);
      DrawLine(x0, y0, -(x0 / 2), -(y0 / 3), 1, 2, 3, fb);
      DrawHorizontalLine(x0, y0, INT_MAX, 1, 2, 3, fb);
      DrawHorizontalLine(x0, 5, -(x0 / 2), 1, 2, 3, fb);
    }
  MemoryFb clean(32, 16, 4);
  DrawLine(INT_MIN, 8, INT_MAX, 8, 255, 255, 255, clean);
  for (int x = 0; x < 32; x++) EXPECT_TRUE(clean.backIs(x, 8, 255, 255, 255)) << x;
}

TEST(Frames, BackgroundToBackToScreen) {
  MemoryFb fb(8, 4, 4);
  fb.fillBackground(0x11);
  fbSetBack(fb);
  for (int i = 0; i < fb->size; i++) ASSERT_EQ(fb->back[i], 0x11);
  DrawLine(0, 0, 7, 0, 255, 255, 255, fb);
  fbRealize(fb);
  EXPECT_EQ(memcmp(fb->screen, fb->back, static_cast<size_t>(fb->size)), 0);
  EXPECT_EQ(fb->background[0], 0x11);
}

TEST(Frames, NoContextDrawsNothing) {
  Station st;
  st.link();
  fbSetBack(nullptr);
  fbRealize(nullptr);
  DrawLine(0, 0, 10, 10, 1, 1, 1, nullptr);
  DrawHorizontalLine(0, 0, 10, 1, 1, 1, nullptr);
  DrawRect(&st.works, 0, 0, 5, 5, 1, 1, 1);
  SUCCEED();
}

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

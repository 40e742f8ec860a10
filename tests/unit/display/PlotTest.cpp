/*
 * Draws the spectrum plot into a framebuffer in memory and checks single pixels of the result. The
 * fixture links a Station, fills its record with the defaults and resets the plot's global
 * geometry. A test then stores levels with a time stamp, calls DrawGrid or DrawFreq, and reads the
 * back buffer. Labels and messages are checked by drawing the expected text with putString on a
 * second framebuffer and comparing the two. The geometry lives in globals that outlast a test, so
 * InitGrid has to run before a test changes them and again after it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "DisplayFixture.h"
#include "display/Plot.h"
#include "platform/Clock.h"
#include "state/Defaults.h"
#include "state/Works.h"

using displaytest::MemoryFb;

namespace {

class Plot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { displaytest::loadPanelFonts(); }
  static void TearDownTestSuite() { TTFUnloadAll(); }
  // InitGlobalVar writes the defaults over the record, so the framebuffer, frequency and view type
  // are set after it; set earlier, they could be lost.
  Plot() : fb(800, 480, 4) {
    st.link();
    InitGlobalVar(&st.works);
    InitGrid();
    st.works.display.fb = fb;
    st.works.core.frequency = 0;
    st.works.core.viewType = 4;
  }
  // halfSpan() and DrawGrid change globals such as divX and r_x, so the next test would start with
  // this one's span if they were not reset here.
  ~Plot() override { InitGrid(); }

  // As the serial link stores a line: the levels, then when.
  void setLevels(float level) {
    // The line holds 32-bit words, each the bit pattern of a float. A numeric conversion would
    // store another value: -100 has to arrive as its float bits.
    for (int i = 0; i < SPECTRUM_ENTRIES; i++) st.spectrumLines[1][i] = std::bit_cast<uint32_t>(level);
    st.works.trx.displayLineMs = monoMs();
  }
  void setLevel(int bin, float level) {
    st.spectrumLines[1][bin] = std::bit_cast<uint32_t>(level);
    st.works.trx.displayLineMs = monoMs();
  }
  // The middle half of the line, twice as wide.
  void halfSpan() {
    // 8 divisions of 86 pixels fill the same 688 pixels as 16 of 43, and 427 is half of the 854
    // points. Call it after InitGrid(), which would undo it.
    divX = 8;
    xRangeEnd = 427;
    st.works.display.plotSpan = 80000;
  }
  // The grid is drawn in grey 120 and the text in grey 180, so a pure white pixel on the plot view
  // belongs to the trace.
  bool white(int x, int y) const { return fb.backIs(x, y, 255, 255, 255); }

  Station st;
  MemoryFb fb;
};

}  // namespace

// The plot is 688 by 170 pixels: 16 columns of 43 and 10 rows of 17. halfSpan() leaves r_x alone;
// DrawGrid works out the 86 from divX, and the right edge stays at 758.
TEST_F(Plot, GeometryOfBothSpans) {
  EXPECT_EQ(r_x, 43);
  EXPECT_EQ(r_y, 17);
  EXPECT_EQ(bound_left, 70);
  EXPECT_EQ(bound_right, 758);
  EXPECT_EQ(b_top, 60);
  EXPECT_EQ(b_bottom, 230);
  halfSpan();
  DrawGrid(&st.works);
  EXPECT_EQ(r_x, 86);
  EXPECT_EQ(bound_right, 758);
}

// x runs from 70 to 758 over indices 0 to 854, y from 230 at the lowest level up to 60 at the
// highest: -50 gives 230 - 0.5 * 170 = 145. Levels off the scale stop at the nearer edge, and NaN
// goes to the bottom.
TEST(PlotPoints, CalculatePoint) {
  InitGrid();
  struct Case {
    int index;
    float value, x, y;
  } cases[] = {{0, -100, 70, 230},
               {0, 0, 70, 60},
               {427, -50, 414, 145},
               {854, -100, 758, 230},
               {10, -500, 70 + 10 * 688.0f / 854, 230},
               {10, 50, 70 + 10 * 688.0f / 854, 60},
               {1, std::numeric_limits<float>::quiet_NaN(), 70 + 688.0f / 854, 230},
               {1, std::numeric_limits<float>::infinity(), 70 + 688.0f / 854, 60}};
  for (const Case& c : cases) {
    float x, y;
    CalculatePoint(-100, 0, c.index, c.value, &x, &y);
    EXPECT_NEAR(x, c.x, 1e-3) << c.index << " " << c.value;
    EXPECT_NEAR(y, c.y, 1e-3) << c.index << " " << c.value;
  }
  // A plot of no height puts every point on a finite row inside the plot.
  float x, y;
  CalculatePoint(-50, -50, 3, -50, &x, &y);
  // A NaN fails both comparisons, so the two bounds also catch the result of a division of zero by
  // zero.
  EXPECT_GE(y, 60);
  EXPECT_LE(y, 230);
}

TEST_F(Plot, LabelsOfBothSpans) {
  // Draw the plot, then the labels the defaults must give on a second
  // screen; the label columns (left of the plot, below it) must match.
  struct Span {
    bool half;
    std::vector<std::string> offsets;
  } spans[] = {
      {false,
       {"-80", "-70", "-60", "-50", "-40", "-30", "-20", "-10", "0", "+10", "+20", "+30", "+40", "+50", "+60", "+70",
        "+80"}},
      {true, {"-40", "-30", "-20", "-10", "0", "+10", "+20", "+30", "+40"}},
  };
  for (const Span& s : spans) {
    InitGrid();
    if (s.half) halfSpan();
    fbSetBack(fb);
    DrawGrid(&st.works);
    MemoryFb expected(800, 480, 4);
    putString(8, 35, 43, "dBm", 180, 180, 180, expected);
    for (int i = 0; i <= 10; i++)
      putString(6, 35, 17 * i + 60, std::to_string(-10 * i).c_str(), 180, 180, 180, expected);
    // Written out, not read from r_x, so that a wrong column width shows up as misplaced labels.
    int rx = s.half ? 86 : 43;
    for (size_t i = 0; i < s.offsets.size(); i++) {
      // A label with a sign starts 10 pixels left of its grid line, "0" on the line itself. On the
      // half span "0" is label 4: 86 * 4 + 70 = 414, the middle of the plot.
      int x = rx * static_cast<int>(i) + 70 - (s.offsets[i] == "0" ? 0 : 10);
      putString(6, x, 243, s.offsets[i].c_str(), 180, 180, 180, expected);
    }
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 800; x++) {
        // Skips the plot with one pixel of margin at its left and bottom, and also what lies above
        // and to the right of it.
        if (x >= 69 && y <= 231) continue;
        ASSERT_EQ(memcmp(fb.backAt(x, y), expected.backAt(x, y), 4), 0) << x << "," << y << (s.half ? " half" : "");
      }
  }
}

TEST_F(Plot, TraceFollowsTheLevels) {
  setLevels(-100);
  setLevel(427, 0);
  DrawGrid(&st.works);
  // Bin 427 of 854 is at x 414, its level 0 dBm at the top of the plot.
  EXPECT_TRUE(white(414, 60));
  EXPECT_TRUE(white(100, 230));
  EXPECT_FALSE(white(100, 60));

  // Puts the background back over the first trace; its white pixels would otherwise satisfy the
  // checks that follow.
  fbSetBack(fb);
  halfSpan();
  DrawGrid(&st.works);
  // The same bin is point 214 of 427 on the middle half.
  EXPECT_TRUE(white(414, 60));
  EXPECT_TRUE(white(100, 230));

  // The offset moves every point: -100 + 50 is half way up.
  fbSetBack(fb);
  InitGrid();
  st.works.display.offsetPlot = 50.0;
  DrawGrid(&st.works);
  EXPECT_TRUE(white(100, 145));
}

// The link stopped (another work mode) or fell silent: its last line is no
// picture of the band, so the plot draws none and says why.
TEST_F(Plot, ALineOlderThanTheLinksTimeOutIsNotDrawn) {
  const char* none = "No EXT IO data";
  MemoryFb said(800, 480, 4);
  putString(8, (70 + 758 - getStringSpace(8, none)) / 2, 145, none, 180, 180, 180, said);
  struct Case {
    const char* what;
    uint64_t ageMs;  // 0: no line ever stored
    bool drawn;
  } cases[] = {{"a fresh line", 1, true},
               {"within the time-out", DISPLAY_LINE_FRESH_MS - 200, true},
               {"older than the time-out", DISPLAY_LINE_FRESH_MS + 200, false},
               {"no line yet", 0, false}};
  for (const Case& c : cases) {
    setLevels(0);
    // setLevels() has just stamped the line as fresh, so the stamp is overwritten after it. The
    // 200 ms either side of the limit leave room for the time that passes before DrawGrid looks at
    // the clock.
    st.works.trx.displayLineMs = c.ageMs == 0 ? 0 : monoMs() - c.ageMs;
    fb.fillBack(0);
    DrawGrid(&st.works);
    bool trace = false;
    // All levels are 0 dBm, so a trace lies along the top row, clear of the rows where the text is
    // looked for.
    for (int x = 70; x < 758; x++) trace = trace || white(x, 60);
    EXPECT_EQ(trace, c.drawn) << c.what;
    // The text in its place, grey, where no trace is drawn.
    int textPixels = 0, matching = 0;
    for (int y = 100; y < 160; y++)
      for (int x = 250; x < 550; x++)
        if (said.backIs(x, y, 180, 180, 180)) {
          textPixels++;
          if (fb.backIs(x, y, 180, 180, 180)) matching++;
        }
    // Guards the comparison below: with hardly any text pixels in the window it would prove
    // nothing.
    ASSERT_GT(textPixels, 50);
    EXPECT_EQ(matching > textPixels * 9 / 10, !c.drawn) << c.what << " " << matching << "/" << textPixels;
  }
}

TEST_F(Plot, ExtremeLevelsStayInsideThePlot) {
  // 3e38 is close to the largest float, so adding to it or scaling it can overflow to infinity on
  // the way to a pixel.
  const float extremes[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            3e38f,
                            -3e38f,
                            0,
                            -1e6f};
  for (int i = 0; i < SPECTRUM_ENTRIES; i++)
    st.spectrumLines[1][i] = std::bit_cast<uint32_t>(extremes[i % (sizeof extremes / sizeof extremes[0])]);
  st.works.trx.displayLineMs = monoMs();
  st.works.display.pointDivPlot = 0;
  DrawGrid(&st.works);
  st.works.display.pointDivPlot = 999999;
  st.works.display.refPosPlot = 999999;
  st.works.display.refLevelPlot = -999999;
  DrawGrid(&st.works);
  // Both drawings went to the same back buffer, so one pass covers the zero step and the far-off
  // reference values.
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 800; x++)
      if (white(x, y)) {
        ASSERT_TRUE(x >= 70 && x <= 758 && y >= 60 && y <= 230) << x << "," << y;
      }
}

TEST_F(Plot, BusySpectrumSkipsOnlyTheTrace) {
  setLevels(0);
  std::lock_guard<std::mutex> held(st.paramLock);
  // Drawn on another thread because a thread may not try a std::mutex it already holds. A drawer
  // that waited for the lock would hang the join, since the lock is held to the end of the test.
  std::thread drawer([this] { DrawGrid(&st.works); });
  drawer.join();
  for (int x = 70; x < 758; x++) ASSERT_FALSE(white(x, 60)) << x;
  EXPECT_TRUE(fb.backIs(70, 100, 120, 120, 120));
}

TEST_F(Plot, FrequencyColourFollowsTheScreen) {
  st.works.core.frequency = 7100000;
  DrawFreq(&st.works);
  MemoryFb expected(800, 480, 4);
  putString(4, 339, 52, "7.100MHz", 250, 150, 0, expected);
  EXPECT_EQ(memcmp(fb->back, expected->back, static_cast<size_t>(fb->size)), 0);

  // Black text would not show on a black buffer, so both buffers are filled with white before the
  // second comparison.
  fb.fillBack(0xFF);
  st.works.core.viewType = 1;
  DrawFreq(&st.works);
  expected.fillBack(0xFF);
  putString(4, 339, 52, "7.100MHz", 0, 0, 0, expected);
  EXPECT_EQ(memcmp(fb->back, expected->back, static_cast<size_t>(fb->size)), 0);
}

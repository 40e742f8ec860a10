/*
 * Checks the arithmetic behind the two needle meters and the pixels that drawing them leaves in a
 * memory frame buffer. The arithmetic tests run tables of values through the angle, scale, text
 * and peak functions. The drawing tests set readings in the station's record, call DrawMeters and
 * look in the back buffer where a tip formula of their own puts the needle's end. Ink stays there
 * until fbSetBack restores the background, so a second drawing that is checked starts with that
 * call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DisplayFixture.h"
#include "display/MeterGeometry.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "state/Defaults.h"
#include "state/Globals.h"
#include "state/Works.h"

using displaytest::MemoryFb;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The tip of a needle as the meters define it, worked out here on its own.
void tip(int cx, int cy, double v, double n, int* x, int* y) {
  // The fraction v / n swings the needle from 43.2 degrees left at 0 to 43.2 degrees right at full
  // scale. The two terms below add up to about 215 sin(a) sideways and 185 cos(a) upwards, so 0 of
  // 60 puts the tip about 147 pixels left of the pivot and 135 above it.
  float a = static_cast<float>((0.24 - v * 0.48 / n) * 3.141692653);
  *x = static_cast<int>(cx - 200 * std::sin(a) + 15 * std::cos(a + 1.5708463265));
  *y = static_cast<int>(cy - 200 * std::cos(a) + 15 * std::sin(a + 1.5708463265));
}

// The fonts are loaded once for the suite; the station and buffer are new for each test. The
// background must be filled before fbSetBack copies it to the back buffer, and its light 0xF0 can
// be taken neither for a red needle nor for dark text.
class Meters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { displaytest::loadPanelFonts(); }
  static void TearDownTestSuite() { TTFUnloadAll(); }
  Meters() : fb(800, 480, 4) {
    st.link();
    InitGlobalVar(&st.works);
    InitGrid();
    st.works.display.fb = fb;
    fb.fillBackground(0xF0);
    fbSetBack(fb);
  }
  Station st;
  MemoryFb fb;
};

}  // namespace

TEST(MeterArithmetic, NeedleAngles) {
  struct Case {
    double v, n, degrees;
  } cases[] = {{30, 60, 0}, {0, 60, 43.2}, {60, 60, -43.2}, {60, 120, 0}, {120, 120, -43.2}, {15, 60, 21.6}};
  for (const Case& c : cases) EXPECT_NEAR(needleAngle(c.v, c.n) * 180 / M_PI, c.degrees, 0.01) << c.v << " on " << c.n;
  EXPECT_NEAR(needleAngle(30, 60), 0.0, 1e-12);
}

TEST(MeterArithmetic, SwrScalePositions) {
  struct Case {
    float swr, position;
  } cases[] = {{0, 0},     {0.5f, 0}, {1.0f, 0},  {1.25f, 5.5f}, {1.5f, 11}, {2, 20},   {2.5f, 25}, {3, 30},
               {4.5f, 38}, {7, 45},   {9.5f, 49}, {10, 50},      {55, 55},   {100, 60}, {150, 60},  {NaN, 0}};
  // Up to 1 the position stays at 0 and from 100 on at 60. In between the low end is stretched: 1
  // to 1.5 takes 11 positions, as much as 10 to 100 nearly takes.
  for (const Case& c : cases) EXPECT_NEAR(CalcolaSWR(c.swr), c.position, 1e-4) << c.swr;
}

TEST(MeterArithmetic, PowerTexts) {
  Station st;
  st.link();
  struct Case {
    int units;
    float watts;
    const char* text;
  } cases[] = {{0, 0, "0.0W"},      {0, 5, "5.0W"},         {0, 12.5f, "12.5W"}, {0, 60, "60.0W"},
               {1, 1, "30.0dBm"},   {1, 0.0005f, "---dBm"}, {1, 0, "---dBm"},    {1, 0.001f, "0.0dBm"},
               {1, 100, "50.0dBm"}, {2, 10, "40.0dBm"}};
  char text[32];
  for (const Case& c : cases) {
    st.works.display.powerUnits = c.units;
    // Units 1 and 2 give 10 log10(1000 W), so 100 W reads 50.0dBm. Below 1 mW the result is
    // negative and the text shows dashes, though ConvertW_to_dBm still returns the number.
    FormatPower(&st.works, c.watts, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.watts << " W, units " << c.units;
  }
  EXPECT_NEAR(ConvertW_to_dBm(0.0005f), -3.0103f, 1e-3);
}

TEST(MeterArithmetic, FrequencyTexts) {
  struct Case {
    uint32_t hz;
    const char* text;
  } cases[] = {{0, ""},
               {1, "1Hz"},
               {999, "999Hz"},
               {1000, "1.000kHz"},
               {999999, "999.999kHz"},
               {1000000, "1.000MHz"},
               {14070000, "14.070MHz"},
               {4294967295u, "4294.967MHz"}};
  char text[32];
  for (const Case& c : cases) {
    FormatFrequency(c.hz, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.hz;
  }
}

TEST(MeterArithmetic, PeakHoldsStepsDownThenFollowsTheMean) {
  Station st;
  st.link();
  InitGlobalVar(&st.works);
  CoreState& c = st.works.core;
  CalcolaPwrPeak(&st.works, 50);
  EXPECT_FLOAT_EQ(c.fwdPeakValue, 50);
  EXPECT_EQ(c.fwdPeakHold, 3000);

  // Cycles of 40 ms at a steady 10 W: while the hold runs the peak loses 1 W
  // every second cycle (75 cycles of 3000 ms).
  std::vector<float> held;
  int cycles = 0;
  while (c.fwdPeakHold > 0 && cycles < 1000) {
    CalcolaPwrPeak(&st.works, 10);
    // Recorded before the countdown, because CountDownPeaks is what lowers the peak: cycles 1 and
    // 2 give 50, cycle 3 the first 49.
    held.push_back(c.fwdPeakValue);
    CountDownPeaks(&st.works, 40);
    cycles++;
  }
  EXPECT_EQ(cycles, 75);
  ASSERT_GE(held.size(), 6u);
  EXPECT_EQ(std::vector<float>(held.begin(), held.begin() + 6), (std::vector<float>{50, 50, 49, 49, 48, 48}));
  float peak = c.fwdPeakValue;
  // 75 countdowns with a drop on every second one make 37 drops. The means that follow start from
  // 13 and run 12, 11.33 and on towards 10.
  EXPECT_FLOAT_EQ(peak, 50 - 37);

  // Then a running mean (2 x peak + value) / 3 per cycle, and the timer stays put.
  for (int i = 0; i < 5; i++) {
    CalcolaPwrPeak(&st.works, 10);
    peak = (2 * peak + 10) / 3;
    EXPECT_FLOAT_EQ(c.fwdPeakValue, peak);
    CountDownPeaks(&st.works, 40);
  }
  EXPECT_LE(c.fwdPeakHold, 0);

  // A steady value that the falling peak reaches takes over with a new hold.
  CalcolaPwrPeak(&st.works, 50);
  for (int i = 0; i < 70; i++) {
    CalcolaPwrPeak(&st.works, 20);
    CountDownPeaks(&st.works, 40);
  }
  // Falling alone would leave about 15 after 70 cycles; the takeover at 20 keeps the peak between
  // 19 and 20.
  EXPECT_GE(c.fwdPeakValue, 19.0f);
  EXPECT_GT(c.fwdPeakHold, 0);

  // A new high takes over at once and restarts the hold.
  CalcolaPwrPeak(&st.works, 33);
  EXPECT_FLOAT_EQ(c.fwdPeakValue, 33);
  EXPECT_EQ(c.fwdPeakHold, 3000);

  // The right meter has fields of its own; the step never goes below 0.
  c.fwdPeakCounter = 0;
  CalcolaPwrPeak2(&st.works, 0.5f);
  // One countdown serves both meters. Four cycles give two drops, so the right peak goes from 0.5
  // to 0 and stays there while the forward one goes from 33 to 31.
  for (int i = 0; i < 4; i++) CountDownPeaks(&st.works, 40);
  EXPECT_FLOAT_EQ(c.rightPeakValue, 0);
  EXPECT_FLOAT_EQ(c.fwdPeakValue, 31);
}

TEST_F(Meters, NeedlesPointAtTheirValues) {
  struct Case {
    int view;
    char model;
    float fwd, right;
    int fwdSteps;
    double expectFwd, expectRight;
  } cases[] = {
      {1, '0', 45, 12, 60, 45, 12},    {3, '0', 0, 60, 60, 0, 60},      {1, '0', 200, -5, 60, 60, 0},
      {1, '1', 100, 30, 120, 100, 30}, {1, '1', 150, NaN, 120, 120, 0}, {2, '0', 30, 2.5f, 60, 30, 25},
      {2, '0', NaN, 400, 60, 0, 60},
  };
  for (const Case& c : cases) {
    fbSetBack(fb);
    st.works.core.viewType = c.view;
    st.works.amp.ampModel = static_cast<uint8_t>(c.model);
    number_ofStep_meter_FWD = c.fwdSteps;
    st.works.amp.powerFwd = c.fwd;
    // The view decides which of these three fields the right meter reads, so they get the same
    // number. Readings outside a scale stop at its ends, NaN counts as 0, and an SWR of 2.5 lands
    // on 25 through its own scale.
    st.works.amp.powerRefl = c.right;
    st.works.amp.powerIn = c.right;
    st.works.amp.swr = c.right;
    DrawMeters(&st.works);

    int x, y;
    tip(METER_FWD_X, METER_Y, c.expectFwd, c.fwdSteps, &x, &y);
    EXPECT_TRUE(fb.backIs(x, y, 255, 0, 0)) << "forward tip, view " << c.view << " fwd " << c.fwd;
    tip(METER_RIGHT_X, METER_Y, c.expectRight, 60, &x, &y);
    EXPECT_TRUE(fb.backIs(x, y, 255, 0, 0)) << "right tip, view " << c.view << " right " << c.right;
    for (int cx : {METER_FWD_X, METER_RIGHT_X})
      for (int dx : {-1, 0, 1}) EXPECT_TRUE(fb.backIs(cx + dx, METER_Y, 255, 0, 0)) << cx + dx;
    EXPECT_FLOAT_EQ(st.works.core.needleAngle[0], static_cast<float>(needleAngle(c.expectFwd, c.fwdSteps)));
  }
}

TEST_F(Meters, PeakNeedlesAfterThePrimingCycle) {
  st.works.display.enablePwrPeak = 1;
  st.works.core.viewType = 1;
  st.works.amp.powerFwd = 20;
  st.works.amp.powerPeakRaw = 50;
  st.works.amp.powerRefl = 5;
  DrawMeters(&st.works);
  // The raw peak of 50 reaches the forward meter only in the second cycle, while the right peak
  // takes its reading at once and then holds 5 when the reading falls to 2.
  EXPECT_FLOAT_EQ(st.works.core.fwdPeakValue, 0);
  EXPECT_FLOAT_EQ(st.works.core.rightPeakValue, 5);

  fbSetBack(fb);
  st.works.amp.powerRefl = 2;
  DrawMeters(&st.works);
  EXPECT_FLOAT_EQ(st.works.core.fwdPeakValue, 50);
  EXPECT_FLOAT_EQ(st.works.core.rightPeakValue, 5);
  int x, y;
  tip(METER_FWD_X, METER_Y, 50, 60, &x, &y);
  EXPECT_TRUE(fb.backIs(x, y, 0, 0, 0));
  tip(METER_FWD_X, METER_Y, 20, 60, &x, &y);
  EXPECT_TRUE(fb.backIs(x, y, 255, 0, 0));
  tip(METER_RIGHT_X, METER_Y, 5, 60, &x, &y);
  EXPECT_TRUE(fb.backIs(x, y, 0, 0, 0));
  // The peak needle is drawn over the needle where they share the pivot.
  EXPECT_TRUE(fb.backIs(METER_FWD_X, METER_Y, 0, 0, 0));
}

TEST_F(Meters, ReadoutsInTheirPlaces) {
  // The texts land in their boxes: FORWARD and the value under the left
  // arc, the right meter's caption and value under the right one, and the
  // frequency in black between them.
  st.works.core.viewType = 2;
  st.works.amp.powerFwd = 45;
  st.works.amp.swr = 1.5f;
  st.works.core.frequency = 14070000;
  DrawMeters(&st.works);
  // Bytes 0 and 2 are blue and red. Both must be dark, so black text counts but a red needle does
  // not.
  auto inkIn = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++)
        if (fb.backAt(x, y)[0] < 0x80 && fb.backAt(x, y)[2] < 0x80) return true;
    return false;
  };
  EXPECT_TRUE(inkIn(155, 142, 270, 160));
  EXPECT_TRUE(inkIn(180, 162, 240, 180));
  EXPECT_TRUE(inkIn(570, 142, 620, 160));
  EXPECT_TRUE(inkIn(580, 162, 620, 180));
  EXPECT_TRUE(inkIn(339, 30, 480, 52));
  EXPECT_FALSE(inkIn(0, 300, 799, 479));
}

TEST_F(Meters, NoDisplayStillTracksTheNeedles) {
  st.works.display.fb = nullptr;
  st.works.core.viewType = 3;
  st.works.amp.powerFwd = 30;
  st.works.amp.powerIn = 60;
  // With 0 steps the angle's v / n has no divisor; the drawing must skip that needle.
  number_ofStep_meter_PW = 0;
  DrawMeters(&st.works);
  EXPECT_NEAR(st.works.core.needleAngle[0], 0, 1e-6);
  // A scale without steps has no needle to draw; nothing breaks.
  st.works.display.fb = fb;
  DrawMeters(&st.works);
}

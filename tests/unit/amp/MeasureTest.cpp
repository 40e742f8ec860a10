// The conversions of the raw readings.
#include <cmath>

#include "AmpFixture.h"
#include "amp/Measure.h"

TEST(Measure, CharToIntTakesBothCasesOfHex) {
  EXPECT_EQ(charToInt('0'), 0);
  EXPECT_EQ(charToInt('9'), 9);
  EXPECT_EQ(charToInt('A'), 10);
  EXPECT_EQ(charToInt('f'), 15);
  for (char c : {'G', 'g', ' ', ';', '\0', '\xff', '/', ':', '@', '`'}) EXPECT_EQ(charToInt(c), -1) << int(c);
}

TEST(Measure, PowerFollowsTheTwoBranchesThatMeetAtTheOffset) {
  EXPECT_FLOAT_EQ(CalcolaWatt(0, 0, K_FWD_DEFAULT), 0.0f);
  EXPECT_NEAR(CalcolaWatt(0, 1000, K_FWD_DEFAULT), 5.16, 0.01);
  EXPECT_NEAR(CalcolaWatt(140, 1000, 1.0f), 1140.0 * 1140.0, 1.0);
  EXPECT_NEAR(CalcolaWatt(140, 10, 1.0f), 4.0 * 140 * 10, 1e-3);
  // Continuous where they meet.
  EXPECT_NEAR(CalcolaWatt(140, 140, 1.0f), CalcolaWatt(140, 139, 1.0f), 4.0 * 140 + 1);
  EXPECT_FLOAT_EQ(CalcolaWatt(140, 140, 1.0f), 4.0f * 140 * 140);
}

TEST(Measure, SwrFromForwardAndReflectedPower) {
  struct Case {
    float fwd, refl, swr;
  } cases[] = {
      {0.2f, 0.6f, 100.0f},   {0.2f, 0.1f, 0.0f},        {100.0f, 25.0f, 3.0f},
      {0.0f, 0.0f, 0.0f},     {50.0f, 0.0f, 1.0f},       {10.0f, 20.0f, 100.0f},
      {10.0f, 10.0f, 100.0f}, {100.0f, 96.0f, 97.9898f}, {100.0f, 99.0f, 100.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(CalcolaSWR(c.fwd, c.refl), c.swr, 1e-3) << c.fwd << " " << c.refl;
}

TEST(Measure, TemperatureFromTheThermistorDivider) {
  struct Case {
    int raw;
    float celsius, tolerance;
  } cases[] = {
      {2048, 25.0f, 0.05f},  // r = 10.005 kOhm
      {0, 101.0f, 0},        // r = 0: hotter than the table
      {4095, -10.0f, 0},     // open sensor: infinite r
      {5000, 101.0f, 0},     // beyond the converter
      {4000, -10.0f, 0},     // colder than -10 is shown as -10
      {2730, 9.86f, 0.01f},  // r = 20.0 kOhm, just below the 10 degree point
      {400, 85.43f, 0.05f},  // r = 1.0825 kOhm, between 85 and 90
      {50, 101.0f, 0},       // r = 0.124 kOhm: above 100 shows 101
  };
  for (const Case& c : cases) EXPECT_NEAR(CalcolaTemp(c.raw), c.celsius, c.tolerance) << c.raw;
  // Monotonic over the whole range the table covers.
  float last = 200;
  for (int raw = 30; raw < 4090; raw++) {
    float t = CalcolaTemp(raw);
    EXPECT_LE(t, last) << raw;
    last = t;
  }
}

TEST_F(AmpTest, CoefficientsComeFromTheRowOfTheCurrentFrequency) {
  EXPECT_FLOAT_EQ(SearchK(w, 0), K_FWD_DEFAULT);
  EXPECT_FLOAT_EQ(SearchK(w, 1), K_REFL_DEFAULT);
  EXPECT_FLOAT_EQ(SearchK(w, 2), K_IN_DEFAULT);
  EXPECT_FLOAT_EQ(SearchK(w, 3), K_DIR_DEFAULT);
  EXPECT_FLOAT_EQ(SearchK(w, 4), 1.0f);

  std::vector<ConfigRow> rows(3, ConfigRow{});
  rows[0].fstart = 1800000;
  rows[0].kF = 1;
  rows[0].k5 = -0.01f;
  rows[1].fstart = 2000000;
  rows[1].kF = 2;
  rows[2].fstart = 3500000;
  rows[2].kF = 3;
  w->config.configRows = rows.data();
  w->config.configCount = 3;
  struct Case {
    uint32_t f;
    float kF;
  } cases[] = {{1799999, 1.0f}, {1800000, 1.0f}, {1999999, 1.0f}, {2000000, 2.0f},
               {3499999, 2.0f}, {3500000, 1.0f}, {30000000, 1.0f}};
  // 1799999 and 3500000 and above lie in no band: 1.0; the last row only
  // closes the band before it.
  for (const Case& c : cases) {
    w->core.frequency = c.f;
    EXPECT_FLOAT_EQ(SearchK(w, 0), c.kF) << c.f;
  }
  w->core.frequency = 1900000;
  EXPECT_FLOAT_EQ(SearchK(w, 3), -0.01f);
  EXPECT_FLOAT_EQ(SearchK(w, 7), 1.0f);
  // Overlapping rows: the last match wins.
  rows[1].fstart = 1700000;
  rows[2].fstart = 2500000;
  w->core.frequency = 1900000;
  EXPECT_FLOAT_EQ(SearchK(w, 0), 2.0f);
  w->config.configRows = nullptr;
  w->config.configCount = 0;
}

TEST_F(AmpTest, SupplyVoltageByModel) {
  w->amp.ampModel = '0';
  EXPECT_NEAR(CalvTensVadcAmp(w, 255), 3.3 * 118 / 18, 1e-4);
  w->amp.ampModel = '1';
  EXPECT_NEAR(CalvTensVadcAmp(w, 255), 3.3 * 348 / 18, 1e-4);
  EXPECT_FLOAT_EQ(CalvTensVadcAmp(w, 0), 0.0f);
}

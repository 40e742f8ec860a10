// The spectrum line against a direct DFT written here, and the line's
// geometry: silence, a clamped tone in the centre, tones at known bins,
// the first and last bins of both sizes, a size change between blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "trx/UsbSpectrum.h"

namespace {

// I/Q floats of a complex tone at bin k of points (the first points
// complex samples carry it, the rest of the 8192 floats too).
std::vector<float> tone(double k, int points, double amplitude) {
  std::vector<float> s(8192);
  for (int n = 0; n < 4096; n++) {
    double ph = 2 * M_PI * k * n / points;
    s[2 * n] = static_cast<float>(amplitude * std::cos(ph));
    s[2 * n + 1] = static_cast<float>(amplitude * std::sin(ph));
  }
  return s;
}

// The line computed the slow way: window, DFT by definition, level,
// half swap, decimation. Also the dB values, to tell boundary cases.
struct Direct {
  std::vector<unsigned char> line;
  std::vector<double> db;  // per output byte
};

Direct direct(const std::vector<float>& s, int points) {
  std::vector<std::complex<double>> x(points), tw(points);
  for (int n = 0; n < points; n++) {
    double w = SpectrumWindow(n, points);
    x[n] = {s[2 * n] * w, s[2 * n + 1] * w};
    tw[n] = std::polar(1.0, -2 * M_PI * n / points);
  }
  std::vector<unsigned char> swapped(points);
  std::vector<double> dbAt(points);
  for (int k = 0; k < points; k++) {
    std::complex<double> sum = 0;
    for (int n = 0; n < points; n++) sum += x[n] * tw[(static_cast<long>(k) * n) % points];
    sum /= points / 2.0;
    double db = 20 * std::log10(std::abs(sum));
    int h = !(db > -192) ? -192 : db > 50 ? 50 : static_cast<int>(db);
    swapped[(k + points / 2) % points] = static_cast<unsigned char>(h + 192);
    dbAt[(k + points / 2) % points] = db;
  }
  Direct d;
  int first = points == 2048 ? 170 : 341, len = points == 2048 ? 854 : 1706;
  for (int i = 0; i < len; i++) {
    d.line.push_back(swapped[first + 2 * i]);
    d.db.push_back(dbAt[first + 2 * i]);
  }
  return d;
}

// Two tones, a little noise and a DC offset, so that every bin carries a
// level well inside the range (rounding noise of the two transforms stays
// far below it) and the sidelobes are exercised.
std::vector<float> noisy() {
  std::vector<float> s(8192);
  unsigned seed = 12345;
  for (int n = 0; n < 4096; n++) {
    seed = seed * 1103515245u + 12345u;
    double noise = ((seed >> 8) % 2001 - 1000) * 1e-6;
    s[2 * n] = static_cast<float>(0.8 * std::cos(2 * M_PI * 301.3 * n / 4096) + 0.01 + noise);
    s[2 * n + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * -777.9 * n / 4096) + noise);
  }
  return s;
}

// The two lines agree byte for byte, but for a level sitting on a whole
// decibel, which may round either way.
void expectSameLine(const std::vector<unsigned char>& got, const Direct& want, int points) {
  ASSERT_EQ(got.size(), want.line.size()) << points;
  for (size_t i = 0; i < got.size(); i++) {
    if (got[i] == want.line[i]) continue;
    double frac = std::fabs(want.db[i] - std::round(want.db[i]));
    EXPECT_LT(frac, 1e-6) << "size " << points << " byte " << i << " got " << int(got[i]) << " want "
                          << int(want.line[i]) << " dB " << want.db[i];
  }
}

std::vector<unsigned char> line(const std::vector<float>& s, char enable1600) {
  std::vector<unsigned char> out(USB_SPECTRUM_LARGE_LINE + 1, 0xAA);
  int n = SpectrumLine(s.data(), static_cast<int>(s.size()), enable1600, out.data());
  EXPECT_GT(n, 0);
  out.resize(n < 0 ? 0 : n);
  return out;
}

int peakAt(const std::vector<unsigned char>& l) {
  int best = 0;
  for (size_t i = 1; i < l.size(); i++)
    if (l[i] > l[best]) best = static_cast<int>(i);
  return best;
}

}  // namespace

TEST(UsbSpectrum, MatchesADirectTransformForBothSizes) {
  auto s = noisy();
  for (char e : {'0', '1'}) {
    const int points = SpectrumPoints(e);
    expectSameLine(line(s, e), direct(s, points), points);
  }
}

TEST(UsbSpectrum, SilenceIsTheFloorAndALoudCentreToneClamps) {
  std::vector<float> silence(8192, 0.0f);
  for (char e : {'0', '1'}) {
    auto l = line(silence, e);
    for (unsigned char b : l) ASSERT_EQ(b, 0);
  }
  // Full scale after the calibration gain: far above the 50 dB ceiling.
  auto small = line(tone(0, 2048, 1000.0), '0');
  ASSERT_EQ(small.size(), 854u);
  EXPECT_EQ(small[427], 242);
  auto large = line(tone(0, 4096, 1000.0), '1');
  ASSERT_EQ(large.size(), 1706u);
  EXPECT_EQ(large[853], 242);
}

TEST(UsbSpectrum, TonesLandInTheirOutputBytes) {
  struct Case {
    char enable1600;
    double bin;  // FFT bin of the tone (negative: below the centre)
    int byte;    // where it must show
  } cases[] = {
      {'0', 100, 477},     // (100 + 1024 - 170) / 2
      {'0', -854, 0},      // position 170, the first byte
      {'0', 852, 853},     // position 1876, the last byte
      {'1', 201, 954},     // (201 + 2048 - 341) / 2
      {'1', -1707, 0},     // position 341
      {'1', 1703, 1705},   // position 3751
  };
  for (const Case& c : cases) {
    const int points = SpectrumPoints(c.enable1600);
    auto l = line(tone(c.bin < 0 ? c.bin + points : c.bin, points, 0.5), c.enable1600);
    EXPECT_EQ(peakAt(l), c.byte) << c.enable1600 << " bin " << c.bin;
    EXPECT_GT(l[c.byte], 150) << c.enable1600 << " bin " << c.bin;
  }
}

TEST(UsbSpectrum, ASizeChangeBetweenBlocksRebuildsBeforeTheNextTransform) {
  auto s = noisy();
  line(s, '0');
  const int builds = SpectrumTableBuilds();
  line(s, '0');
  EXPECT_EQ(SpectrumTableBuilds(), builds) << "same setting, same tables";
  auto large = line(s, '1');
  EXPECT_EQ(SpectrumTableBuilds(), builds + 1);
  expectSameLine(large, direct(s, 4096), 4096);
  auto small = line(s, '0');
  EXPECT_EQ(SpectrumTableBuilds(), builds + 2);
  expectSameLine(small, direct(s, 2048), 2048);
}

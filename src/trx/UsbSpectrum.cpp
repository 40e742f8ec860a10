#include "trx/UsbSpectrum.h"

#include <fftw3.h>

#include <cmath>

#include "platform/Log.h"

namespace {

// The working arrays and the plan, made on first use; only the USB
// spectrum thread calls in here.
struct Tables {
  fftw_complex* work = nullptr;
  fftw_plan plan = nullptr;
  double coeff[USB_SPECTRUM_MAX_POINTS] = {};
  unsigned char fftout[USB_SPECTRUM_MAX_POINTS] = {};
  int points = 0;
  // The Enable1600 value the tables were last built for; 120 is none.
  int oldEnable1600 = 120;
  int builds = 0;
};

Tables tables;

bool build(int points) {
  if (!tables.work) {
    tables.work = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * USB_SPECTRUM_MAX_POINTS));
    if (!tables.work) {
      logError("error allocating fftr buffer");
      return false;
    }
  }
  if (tables.plan) fftw_destroy_plan(tables.plan);
  // FFTW_ESTIMATE plans without running trial transforms, so a size change
  // between two blocks costs microseconds, not the block.
  tables.plan = fftw_plan_dft_1d(points, tables.work, tables.work, FFTW_FORWARD, FFTW_ESTIMATE);
  if (!tables.plan) {
    logError("error allocating ffti buffer");
    return false;
  }
  for (int i = 0; i < points; i++) tables.coeff[i] = SpectrumWindow(i, points);
  tables.points = points;
  tables.builds++;
  return true;
}

}  // namespace

int SpectrumPoints(char enable1600) { return enable1600 == '0' ? 2048 : 4096; }

double SpectrumWindow(int i, int points) {
  if (i == 0) return 0.0;
  const double n1 = points - 1;
  return 0.35875 - 0.48829 * std::cos(2 * M_PI * i / n1) + 0.14128 * std::cos(4 * M_PI * i / n1) -
         0.01168 * std::cos(6 * M_PI * i / n1);
}

uint8_t SpectrumLevel(double re, double im, int points) {
  const double half = points / 2.0;
  re /= half;
  im /= half;
  const double db = 20.0 * std::log10(std::sqrt(re * re + im * im));
  // Silence gives log10(0) = -inf, which no int can hold: it is the floor.
  int h;
  if (!(db > -192.0))
    h = -192;
  else if (db > 50.0)
    h = 50;
  else
    h = static_cast<int>(db);
  return static_cast<uint8_t>(h + 192);
}

int SpectrumLine(const float* samples, int count, char enable1600, unsigned char* out) {
  const int points = SpectrumPoints(enable1600);
  if (static_cast<int>(static_cast<unsigned char>(enable1600)) != tables.oldEnable1600 || tables.points != points) {
    if (!build(points)) return -1;
    tables.oldEnable1600 = static_cast<unsigned char>(enable1600);
  }
  for (int j = 0; j < points; j++) {
    const double i = 2 * j < count ? samples[2 * j] : 0.0;
    const double q = 2 * j + 1 < count ? samples[2 * j + 1] : 0.0;
    tables.work[j][0] = i * tables.coeff[j];
    tables.work[j][1] = q * tables.coeff[j];
  }
  fftw_execute(tables.plan);
  for (int j = 0; j < points; j++)
    tables.fftout[(j + points / 2) % points] = SpectrumLevel(tables.work[j][0], tables.work[j][1], points);
  const int first = points == 2048 ? 170 : 341;
  const int length = points == 2048 ? USB_SPECTRUM_SMALL_LINE : USB_SPECTRUM_LARGE_LINE;
  for (int i = 0; i < length; i++) out[i] = tables.fftout[first + 2 * i];
  return length;
}

int SpectrumTableBuilds() { return tables.builds; }

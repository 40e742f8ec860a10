/*
 * Draws a level-against-frequency-offset plot: a labelled grid, the trace of the latest display
 * line over it, and the tuned frequency above. InitGrid sets the layout inputs once;
 * computeDerived turns them into cell sizes and grid edges, which CalculatePoint and DrawFreq
 * read. DrawGrid refreshes those edges first, draws the grid, then copies the levels out under
 * their lock and joins neighbouring bins with short lines.
 */
#include "display/Plot.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "display/Graph.h"
#include "display/Text.h"
#include "platform/Clock.h"
#include "state/TrxAccess.h"
#include "state/Works.h"

ai32 SchermoWidth{0}, SchermoHeight{0};
ai32 divX{0}, divY{0};
ai32 borderLeft{0}, borderRight{0}, borderBottom{0}, borderTop{0};
// Bin index placed on the left edge of the grid, and the one placed on its right edge.
ai32 xRangeStart{0}, xRangeEnd{0};
ai32 LabelBorder{0};
// Written by computeDerived from the inputs above: cell width and height, then the grid's edges in
// pixels.
ai32 r_x{0}, r_y{0};
ai32 bound_left{0}, bound_right{0}, b_top{0}, b_bottom{0};

namespace {

constexpr int LABEL_FONT = 6;
constexpr int UNIT_FONT = 8;
constexpr int FREQ_FONT = 4;

// Cells are whole pixels, so the far edges are rebuilt from the cell size and may fall short of
// the border. With InitGrid's values r_x = (800 - 70 - 40) / 16 = 43, so bound_right is 43 * 16 +
// 70 = 758, not 760; r_y is 17 and b_bottom 230. A division count of zero or less is taken as 1 to
// keep the divisor valid.
void computeDerived() {
  int dx = divX.load() > 0 ? divX.load() : 1;
  int dy = divY.load() > 0 ? divY.load() : 1;
  r_x = (SchermoWidth.load() - borderLeft.load() - borderRight.load()) / dx;
  r_y = (SchermoHeight.load() - borderTop.load() - borderBottom.load()) / dy;
  bound_left = borderLeft.load();
  bound_right = r_x.load() * dx + borderLeft.load();
  b_top = borderTop.load();
  b_bottom = r_y.load() * dy + borderTop.load();
}

// The display line as the serial link left it. It is copied under paramLock
// so the trace never reads a line while it is being written; when the lock
// cannot be had the trace is skipped for this cycle and drawn again on the next.
bool copyLevels(Works* works, float* levels) {
  if (works->paramLock == nullptr || works->trxSpectrum == nullptr) return false;
  if (!tryLockTen(*works->paramLock)) return false;
  const uint32_t* line = works->trxSpectrum->line[1];
  // The words hold the bit patterns of floats, so they are reinterpreted, not converted.
  if (line != nullptr)
    for (int i = 0; i < PLOT_BINS; i++) levels[i] = std::bit_cast<float>(line[i]);
  works->paramLock->unlock();
  return line != nullptr;
}

}  // namespace

// Until this has run the inputs are zero: cells have no size and DrawGrid's trace loop makes no
// pass.
void InitGrid() {
  SchermoWidth = 800;
  SchermoHeight = 280;
  divX = 16;
  divY = 10;
  borderLeft = 70;
  borderRight = 40;
  borderBottom = 50;
  borderTop = 60;
  xRangeStart = 0;
  xRangeEnd = 854;
  LabelBorder = 4;
  computeDerived();
}

// Higher levels give smaller y, held between borderTop and b_bottom. With edges 60 and 230 and a
// scale of -100 to 0, a level of -50 gives 230 - 0.5 * 170 = 145. NaN must be replaced before the
// clamp, whose comparisons it would pass through.
void CalculatePoint(float bottomValue, float topValue, int index, float value, float* x, float* y) {
  const float bottom = static_cast<float>(b_bottom.load()), topEdge = static_cast<float>(borderTop.load());
  float py = bottom - (value - bottomValue) / (topValue - bottomValue) * (bottom - topEdge);
  // A level that is no number (or a plot of no height) lies on the floor.
  if (std::isnan(py)) py = bottom;
  *y = py < topEdge ? topEdge : (py > bottom ? bottom : py);
  // Index 427 of 0..854 gives 70 + 0.5 * 688 = 414. An empty index range divides by zero; the
  // finite check keeps that out of DrawGrid's casts to int.
  float px = static_cast<float>(bound_left.load()) + static_cast<float>(index - xRangeStart.load()) /
                                                         static_cast<float>(xRangeEnd.load() - xRangeStart.load()) *
                                                         static_cast<float>(bound_right.load() - borderLeft.load());
  *x = std::isfinite(px) ? px : static_cast<float>(bound_left.load());
}

// Zero gives an empty text; 999 gives "999Hz", 14074000 gives "14.074MHz".
void FormatFrequency(uint32_t hz, char* out, size_t outSize) {
  if (hz == 0)
    snprintf(out, outSize, "%s", "");
  else if (hz < 1000)
    snprintf(out, outSize, "%.00fHz", static_cast<double>(hz));
  else if (hz < 1000000)
    snprintf(out, outSize, "%.03fkHz", hz / 1000.0);
  else
    snprintf(out, outSize, "%.03fMHz", hz / 1000000.0);
}

void DrawFreq(Works* works) {
  uint32_t f = works->core.frequency.load();
  if (f == 0) return;
  char text[32];
  FormatFrequency(f, text, sizeof text);
  int x = (bound_right.load() - bound_left.load()) / 2 + bound_left.load() - 75;
  int y = b_top.load() - r_y.load() / 2;
  if (works->core.viewType.load() > 3)
    putString(FREQ_FONT, x, y, text, 250, 150, 0, works->display.fb);
  else
    putString(FREQ_FONT, x, y, text, 0, 0, 0, works->display.fb);
}

void DrawGrid(Works* works) {
  FbContext* fb = works->display.fb;
  computeDerived();
  const int left = bound_left.load(), right = bound_right.load(), top = b_top.load(), bottomY = b_bottom.load();
  const int rx = r_x.load(), ry = r_y.load(), nx = divX.load(), ny = divY.load();

  // Settings are six-character numbers, so their products need more than 32 bits.
  const long long step = works->display.pointDivPlot.load();
  // refPosPlot counts divisions up from the floor to the reference level: reference -60, position
  // 8 and step 10 give a floor of -140 and, with ten divisions, a top of -40.
  const long long bottom = works->display.refLevelPlot.load() - works->display.refPosPlot.load() * step;
  const long long topLevel = step * ny + bottom;
  char text[32];

  putString(UNIT_FONT, left - 35, top - ry, "dBm", 180, 180, 180, fb);
  for (int i = 0; i <= ny; i++) {
    int y = ry * i + top;
    DrawHorizontalLine(left, y, right, 120, 120, 120, fb);
    snprintf(text, sizeof text, "%lld", topLevel - step * i);
    putString(LABEL_FONT, left - 35, y, text, 180, 180, 180, fb);
  }
  const long long span = works->display.plotSpan.load();
  for (int i = 0; i <= nx; i++) {
    int x = rx * i + left;
    DrawLine(x, top, x, bottomY, 120, 120, 120, fb);
    // The middle of the span is labelled 0: with 16 divisions and a span of 160000 the labels run
    // from -80 to +80.
    long long o = i * 10LL - span / 2000;
    if (o == 0) {
      snprintf(text, sizeof text, "%lld", o);
      putString(LABEL_FONT, x, bottomY + 13, text, 180, 180, 180, fb);
    } else {
      if (o < 0)
        snprintf(text, sizeof text, "%lld", o);
      else
        snprintf(text, sizeof text, "+%lld", o);
      putString(LABEL_FONT, x - 10, bottomY + 13, text, 180, 180, 180, fb);
    }
  }

  // The serial link stops outside work mode 1 and may fall silent: its
  // last line is then no picture of the band (nor of the frequency above
  // it), so none is drawn, and the plot says why.
  float levels[PLOT_BINS];
  // Loaded before the clock is read: a stamp later than the clock reading would wrap the unsigned
  // difference into a huge age.
  uint64_t lineMs = works->trx.displayLineMs.load();
  bool fresh = lineMs != 0 && monoMs() - lineMs <= DISPLAY_LINE_FRESH_MS;
  if (!fresh) {
    const char* none = "No EXT IO data";
    putString(UNIT_FONT, (left + right - getStringSpace(UNIT_FONT, none)) / 2, (top + bottomY) / 2, none, 180, 180, 180,
              fb);
  } else if (copyLevels(works, levels)) {
    const int shift = nx == 16 ? 0 : 213;
    const double offset = works->display.offsetPlot.load();
    const float lo = static_cast<float>(bottom), hi = static_cast<float>(topLevel);
    // Each pass needs bin i + 1 as well, hence both limits. Bins lie under a pixel apart (688 /
    // 854), so both ends may truncate to one pixel; DrawLine then draws nothing, and a
    // neighbouring segment covers it.
    for (int i = 0; i <= xRangeEnd.load() - 2 && i + 1 + shift < PLOT_BINS; i++) {
      float ax, ay, bx, by;
      CalculatePoint(lo, hi, i, static_cast<float>(levels[i + shift] + offset), &ax, &ay);
      CalculatePoint(lo, hi, i + 1, static_cast<float>(levels[i + 1 + shift] + offset), &bx, &by);
      DrawLine(static_cast<int>(ax), static_cast<int>(ay), static_cast<int>(bx), static_cast<int>(by), 255, 255, 255,
               fb);
    }
  }

  DrawFreq(works);
}

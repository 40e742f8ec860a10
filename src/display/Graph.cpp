#include "display/Graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "display/Fb.h"
#include "state/Works.h"

namespace {

// Lines longer than this (far beyond any panel) are clipped to a window of
// three screens each way before stepping, so that absurd coordinates cost
// no more than a screenful of work.
constexpr int64_t LONG_LINE = 1 << 16;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// The bytes one pixel takes: 2 bytes RGB565 little endian, 4 bytes blue,
// green, red, 0. Returns the count, 0 for the sizes lines do not draw in (1 and 3).
int encodePixel(int bytesPerPixel, int r, int g, int b, uint8_t out[4]) {
  uint8_t R = static_cast<uint8_t>(r), G = static_cast<uint8_t>(g), B = static_cast<uint8_t>(b);
  switch (bytesPerPixel) {
    case 2:
      out[0] = static_cast<uint8_t>(((G >> 2) << 5) | (B >> 3));
      out[1] = static_cast<uint8_t>((R & 0xF8) | (G >> 5));
      return 2;
    case 4:
      out[0] = B;
      out[1] = G;
      out[2] = R;
      out[3] = 0;
      return 4;
    default:
      return 0;
  }
}

struct Pen {
  FbContext* fb;
  // The back buffer, or the background while a layer is made.
  uint8_t* target;
  uint8_t bytes[4];
  int count;

  // Plots at (x, y) unless the offset is negative or not below size - bytesPerPixel.
  void plot(int64_t x, int64_t y) const {
    int64_t offset = x * fb->bytesPerPixel + y * fb->lineLength;
    if (offset < 0 || offset >= static_cast<int64_t>(fb->size) - fb->bytesPerPixel) return;
    // Constant sizes, so the copy is a plain store.
    if (count == 4)
      memcpy(target + offset, bytes, 4);
    else
      memcpy(target + offset, bytes, 2);
    // Past a side edge the offset lands on a neighbouring line.
    if (x >= 0 && x < fb->width)
      fbMarkPixel(fb, x, y);
    else
      fbMarkBytes(fb, offset, offset + fb->bytesPerPixel);
  }
};

// A pen for lines known to lie on the screen, short of the buffer's last
// pixel: no skip rule to test, no line ends to cross.
struct InsidePen {
  const Pen& pen;
  void plot(int64_t x, int64_t y) const {
    uint8_t* p = pen.target + x * pen.fb->bytesPerPixel + y * pen.fb->lineLength;
    if (pen.count == 4)
      memcpy(p, pen.bytes, 4);
    else
      memcpy(p, pen.bytes, 2);
    fbMarkPixel(pen.fb, x, y);
  }
};

bool inside(const FbContext* fb, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < fb->width && y < fb->height && !(x == fb->width - 1 && y == fb->height - 1);
}

bool makePen(FbContext* fb, int r, int g, int b, Pen* pen) {
  if (fb == nullptr) return false;
  pen->fb = fb;
  pen->target = fbTarget(fb);
  pen->count = encodePixel(fb->bytesPerPixel, r, g, b, pen->bytes);
  return pen->count > 0;
}

template <typename Plot>
void bresenham(const Plot& pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (x0 == x1 && y0 == y1) return;
  int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
  int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
  int64_t sx = x1 - x0 >= 1 ? 1 : -1;
  int64_t sy = y1 - y0 >= 1 ? 1 : -1;
  int64_t x = x0, y = y0;
  if (dx < dy) {
    int64_t e = 2 * dx - dy;
    for (int64_t i = 0; i <= dy; i++) {
      pen.plot(x, y);
      while (e >= 0) {
        x += sx;
        e -= 2 * dy;
      }
      y += sy;
      e += 2 * dx;
    }
  } else {
    int64_t e = 2 * dy - dx;
    for (int64_t i = 0; i <= dx; i++) {
      pen.plot(x, y);
      while (e >= 0) {
        y += sy;
        e -= 2 * dx;
      }
      x += sx;
      e += 2 * dy;
    }
  }
}

// Liang-Barsky against [xmin, xmax] x [ymin, ymax]; false when nothing is left.
bool clipSegment(double& x0, double& y0, double& x1, double& y1, double xmin, double ymin, double xmax, double ymax) {
  double t0 = 0, t1 = 1, dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
  for (int i = 0; i < 4; i++) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  double ax = x0 + t0 * dx, ay = y0 + t0 * dy, bx = x0 + t1 * dx, by = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  x1 = bx;
  y1 = by;
  return true;
}

// Pixels x0 <= x < x1 of line y as one run of bytes: the x range whose
// offsets pass the skip rule (an x past a side edge lands on the
// neighbouring line, as its offset says), written and marked at once.
void span(const Pen& pen, int64_t x0, int64_t y, int64_t x1) {
  FbContext* fb = pen.fb;
  const int64_t bpp = fb->bytesPerPixel;
  const int64_t row = y * fb->lineLength;
  const int64_t first = std::max<int64_t>(x0, ceilDiv(-row, bpp));
  const int64_t last = std::min<int64_t>(x1 - 1, floorDiv(fb->size - bpp - row - 1, bpp));
  if (first > last) return;
  uint8_t* p = pen.target + row + first * bpp;
  const int64_t n = last - first + 1;
  if (pen.count == 4) {
    uint32_t v;
    memcpy(&v, pen.bytes, 4);
    for (int64_t i = 0; i < n; i++) memcpy(p + 4 * i, &v, 4);
  } else {
    uint16_t v;
    memcpy(&v, pen.bytes, 2);
    for (int64_t i = 0; i < n; i++) memcpy(p + 2 * i, &v, 2);
  }
  if (first >= 0 && last < fb->width)
    fbMarkSpan(fb, y, first, last);
  else
    fbMarkBytes(fb, row + first * bpp, row + (last + 1) * bpp);
}

}  // namespace

void DrawHorizontalLine(int x0, int y, int x1, int r, int g, int b, FbContext* fb) {
  Pen pen{};
  if (!makePen(fb, r, g, b, &pen)) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  span(pen, x0, y, x1);
}

void DrawFilledRect(int x0, int y0, int x1, int y1, int r, int g, int b, FbContext* fb) {
  Pen pen{};
  if (!makePen(fb, r, g, b, &pen)) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  if (x0 >= x1) return;
  // Only lines that some x of the range puts inside the buffer are visited
  // (an x past a side edge reaches a neighbouring line); span clips the rest.
  const int64_t bpp = fb->bytesPerPixel, line = fb->lineLength;
  const int64_t first = std::max<int64_t>(y0, floorDiv(-(static_cast<int64_t>(x1) - 1) * bpp, line));
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(y1) - 1, ceilDiv(fb->size - static_cast<int64_t>(x0) * bpp, line));
  for (int64_t y = first; y <= last; y++) span(pen, x0, y, x1);
}

void DrawLine(int x0, int y0, int x1, int y1, int r, int g, int b, FbContext* fb) {
  Pen pen{};
  if (!makePen(fb, r, g, b, &pen)) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  int64_t dx = std::abs(static_cast<int64_t>(x1) - x0), dy = std::abs(static_cast<int64_t>(y1) - y0);
  // The screen is convex: a line between two of its points stays on it.
  if (inside(fb, x0, y0) && inside(fb, x1, y1)) {
    bresenham(InsidePen{pen}, x0, y0, x1, y1);
    return;
  }
  if (dx <= LONG_LINE && dy <= LONG_LINE) {
    bresenham(pen, x0, y0, x1, y1);
    return;
  }
  double ax = x0, ay = y0, bx = x1, by = y1;
  double w = fb->width, h = fb->height;
  if (!clipSegment(ax, ay, bx, by, -w, -h, 2 * w, 2 * h)) return;
  bresenham(pen, std::llround(ax), std::llround(ay), std::llround(bx), std::llround(by));
}

void DrawRect(Works* works, int x0, int y0, int x1, int y1, int r, int g, int b) {
  FbContext* fb = works->display.fb;
  DrawLine(x0, y0, x0, y1, r, g, b, fb);
  DrawLine(x1, y0, x1, y1, r, g, b, fb);
  DrawHorizontalLine(x0, y0, x1, r, g, b, fb);
  DrawHorizontalLine(x0, y1, x1, r, g, b, fb);
}

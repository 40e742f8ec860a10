/*
 * Keeps two copies of the screen, the latest read and the one the console holds, and sends the
 * difference as PNG rectangles. collect() refreshes the first copy and sets flags in pending_,
 * next() turns some pending tiles into a payload, and sent() moves that rectangle into the second
 * copy and clears its flags. The rectangle is remembered between next() and sent(), and sent()
 * copies from latest_, so collect() must not run between the two. restart() only sets a flag,
 * which takes effect at the next collect().
 */
#include "remote/PanelView.h"

#include <algorithm>
#include <cstring>

#include "display/Fb.h"
#include "display/Png.h"

namespace {

// Fast: the frames of a moving needle must not cost the supervisor its tick.
constexpr int PNG_LEVEL = 1;

void putU16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

void PanelView::resize(int width, int height) {
  width_ = width;
  height_ = height;
  // Rounded up, so a partial tile at the edge counts: a width of 100 gives 7 tiles, the last 4
  // pixels wide.
  tilesX_ = (width + PANEL_TILE - 1) / PANEL_TILE;
  tilesY_ = (height + PANEL_TILE - 1) / PANEL_TILE;
  latest_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  console_ = latest_;
  touched_.assign(static_cast<size_t>(tilesX_ * tilesY_), 0);
  pending_ = touched_;
  // Both copies are now zero, so a comparison would miss the black parts of the screen; this makes
  // the next collect() mark all tiles without comparing.
  whole_ = true;
}

void PanelView::collect(FbContext* fb) {
  if (fb == nullptr || fb->bytesPerPixel != 4) return;
  if (fb->width != width_ || fb->height != height_) resize(fb->width, fb->height);
  const size_t line = static_cast<size_t>(width_) * 4;
  bool whole = whole_;
  fbReadShown(fb, [&](const FbDamage& shown, const uint8_t* screen) {
    const size_t stride = static_cast<size_t>(fb->lineLength);
    if (whole || shown.all) {
      // Copied row by row, because a row in the framebuffer may be longer than the width * 4 bytes
      // kept here.
      for (int y = 0; y < height_; y++) memcpy(&latest_[y * line], screen + y * stride, line);
      std::fill(touched_.begin(), touched_.end(), 1);
      whole = true;
      return;
    }
    const int band = 1 << fb->bandShift;
    for (int y = 0; y < height_ && static_cast<size_t>(y) < shown.lines.size(); y++) {
      // One mask per screen row, where bit b stands for the pixels from b * band up to the next
      // band.
      uint64_t bits = shown.lines[static_cast<size_t>(y)];
      while (bits != 0) {
        int b = __builtin_ctzll(bits);
        // A run of bands in one copy.
        int e = b;
        while (e + 1 < 64 && (bits >> (e + 1) & 1)) e++;
        // Clears the run just found and everything below it. With bits 1 to 3 set, b is 1 and e is
        // 3; at 32 pixels a band that copies x from 32 up to 128. A run ending at bit 63 is
        // handled apart, since shifting a 64-bit value by 64 is undefined.
        bits = e >= 63 ? 0 : bits & ~((uint64_t{1} << (e + 1)) - 1);
        int x0 = b * band, x1 = std::min(width_, (e + 1) * band);
        // Bands wholly beyond the right edge have nothing to copy.
        if (x0 >= x1) continue;
        memcpy(&latest_[y * line + static_cast<size_t>(x0) * 4], screen + y * stride + static_cast<size_t>(x0) * 4,
               static_cast<size_t>(x1 - x0) * 4);
        // x1 is exclusive, hence the - 1: 32 to 128 touches tiles 2 to 7, not 8.
        for (int tx = x0 / PANEL_TILE; tx <= (x1 - 1) / PANEL_TILE; tx++)
          touched_[static_cast<size_t>((y / PANEL_TILE) * tilesX_ + tx)] = 1;
      }
    }
  });
  whole_ = false;
  for (int ty = 0; ty < tilesY_; ty++)
    for (int tx = 0; tx < tilesX_; tx++) {
      size_t i = static_cast<size_t>(ty * tilesX_ + tx);
      if (!touched_[i]) continue;
      touched_[i] = 0;
      // Flags are only added here: a tile already pending stays so even if it has changed back to
      // what the console shows.
      if (whole || tileDiffers(tx, ty)) pending_[i] = 1;
    }
}

bool PanelView::tileDiffers(int tx, int ty) const {
  const size_t line = static_cast<size_t>(width_) * 4;
  int x0 = tx * PANEL_TILE, x1 = std::min(width_, x0 + PANEL_TILE);
  int y0 = ty * PANEL_TILE, y1 = std::min(height_, y0 + PANEL_TILE);
  for (int y = y0; y < y1; y++) {
    size_t at = y * line + static_cast<size_t>(x0) * 4;
    if (memcmp(&latest_[at], &console_[at], static_cast<size_t>(x1 - x0) * 4) != 0) return true;
  }
  return false;
}

bool PanelView::pending() const { return std::find(pending_.begin(), pending_.end(), 1) != pending_.end(); }

bool PanelView::next(std::vector<uint8_t>& payload, size_t maxPixels) {
  // No rectangle is on offer until the encoding succeeds, so a sent() after a false return does
  // nothing.
  rx1_ = ry1_ = -1;
  auto first = std::find(pending_.begin(), pending_.end(), 1);
  if (first == pending_.end()) return false;
  int at = static_cast<int>(first - pending_.begin());
  int ty0 = at / tilesX_, tx0 = at % tilesX_;
  const size_t tilePixels = PANEL_TILE * PANEL_TILE;
  // Grows greedily to the right, then down. With maxPixels 1024 and 256 pixels a tile, a run stops
  // at four tiles and no second row fits. The first tile is taken whatever maxPixels is.
  int tx1 = tx0;
  while (tx1 + 1 < tilesX_ && isPending(tx1 + 1, ty0) && (tx1 - tx0 + 2) * tilePixels <= maxPixels) tx1++;
  // Down while the whole run is pending in the next row too.
  int ty1 = ty0;
  const size_t rowPixels = static_cast<size_t>(tx1 - tx0 + 1) * tilePixels;
  while (ty1 + 1 < tilesY_ && (ty1 - ty0 + 2) * rowPixels <= maxPixels) {
    bool all = true;
    for (int tx = tx0; tx <= tx1 && all; tx++) all = isPending(tx, ty1 + 1);
    if (!all) break;
    ty1++;
  }
  int x = tx0 * PANEL_TILE, y = ty0 * PANEL_TILE;
  // Clipped to the screen, as the last column and row of tiles may reach past it.
  int w = std::min(width_, (tx1 + 1) * PANEL_TILE) - x, h = std::min(height_, (ty1 + 1) * PANEL_TILE) - y;
  payload.clear();
  putU16(payload, x);
  putU16(payload, y);
  putU16(payload, w);
  putU16(payload, h);
  const size_t line = static_cast<size_t>(width_) * 4;
  // A failed encoding also returns false, with the tiles still pending, so false does not prove
  // that pending() is false.
  if (EncodeScreenPng(&latest_[y * line + static_cast<size_t>(x) * 4], static_cast<int>(line), w, h, PNG_LEVEL,
                      payload) != 0)
    return false;
  rx0_ = tx0;
  ry0_ = ty0;
  rx1_ = tx1;
  ry1_ = ty1;
  return true;
}

void PanelView::sent(bool ok) {
  if (!ok || rx1_ < 0) return;
  const size_t line = static_cast<size_t>(width_) * 4;
  int x = rx0_ * PANEL_TILE, x1 = std::min(width_, (rx1_ + 1) * PANEL_TILE);
  int y1 = std::min(height_, (ry1_ + 1) * PANEL_TILE);
  for (int y = ry0_ * PANEL_TILE; y < y1; y++) {
    size_t from = y * line + static_cast<size_t>(x) * 4;
    memcpy(&console_[from], &latest_[from], static_cast<size_t>(x1 - x) * 4);
  }
  for (int ty = ry0_; ty <= ry1_; ty++)
    for (int tx = rx0_; tx <= rx1_; tx++) pending_[static_cast<size_t>(ty * tilesX_ + tx)] = 0;
  // Forgets the rectangle, so a second sent() has no effect.
  rx1_ = ry1_ = -1;
}

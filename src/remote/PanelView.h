// The panel view of the console: the station's screen, sent as the
// rectangles that changed. From the display's own marks of where the
// screen was written, the written tiles are copied and compared with what
// the console was sent; the ones that differ are pending, and go out as
// rectangles of tiles, each a PNG, until the console has them all. A
// rectangle that could not be sent stays pending, so nothing is lost to a
// slow link: the console catches up with the screen as it is then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FbContext;

inline constexpr int PANEL_TILE = 16;

class PanelView {
 public:
  // Forgets what the console has: the whole screen is sent next.
  void restart() { whole_ = true; }
  // Takes what the screen wrote since the last look (a brief copy under
  // the draw lock) and marks the tiles that now differ from the console's.
  void collect(FbContext* fb);
  // The next pending rectangle, of at most maxPixels (whole tile rows of a
  // run), as the frame's payload after its tag: u16 x, y, w, h big-endian
  // and the PNG. False when nothing is pending.
  bool next(std::vector<uint8_t>& payload, size_t maxPixels);
  // The rectangle that next() gave went out (it is the console's now), or
  // did not (it stays pending).
  void sent(bool ok);
  bool pending() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void resize(int width, int height);
  bool tileDiffers(int tx, int ty) const;
  bool isPending(int tx, int ty) const { return pending_[static_cast<size_t>(ty * tilesX_ + tx)] != 0; }

  int width_ = 0, height_ = 0, tilesX_ = 0, tilesY_ = 0;
  bool whole_ = true;
  // The screen as last copied, and what the console has; 4 bytes a pixel.
  std::vector<uint8_t> latest_, console_;
  std::vector<uint8_t> touched_, pending_;
  // The rectangle given by next(), in tiles.
  int rx0_ = 0, ry0_ = 0, rx1_ = -1, ry1_ = -1;
};

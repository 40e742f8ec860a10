// The framebuffer context: the mapped screen, the back buffer every frame is
// composed in, and the background buffer holding the current screen picture.
// A frame is fbSetBack, drawing, fbRealize, so the panel never shows a
// half-drawn frame. Every call here and in the drawing units does nothing
// when there is no context (fbInit failed: the program runs without a display).
//
// Partial frames: the two block copies of a frame cover only what changed.
// Every drawing operation marks the pixels it wrote, so the context always
// knows where the back buffer may differ from the background and where the
// screen may differ from the back buffer; fbSetBack and fbRealize copy just
// those places. The buffers hold exactly what whole-frame copies would put
// there, whatever the order of fbSetBack, drawing and fbRealize, and from
// whichever thread. A new background picture makes the next frame whole.
// Code that writes the buffers by hand, bypassing the drawing operations,
// must call fbInvalidate afterwards (and leaves the kept layers' lines of
// the background alone).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Where a buffer may differ from the one it is copied from: one bit per
// column band of a line (a band is 1 << bandShift pixels wide, at most 64
// bands a line), or everything.
struct FbDamage {
  bool all = true;
  std::vector<uint64_t> lines;
};

// Kept layers: drawing that stays the same from frame to frame (the top
// line, the button bar, the information strips) made once into the background over
// the picture, so that the frames that show it do not draw it again. A
// layer covers whole lines top to bottom, no two layers the same line; the
// picture's pixels under it are kept aside, so that it can be taken off
// again. Guarded by the draw lock.
inline constexpr int FB_LAYERS = 4;
struct FbLayer {
  // In the background now; a new picture takes it away.
  bool baked = false;
  int top = 0, bottom = -1;
  // What it was drawn from.
  std::string key;
  // Shown since the last fbSetBack.
  bool claimed = false;
  // The picture's lines under it, run-length coded (see Fb.cpp).
  std::vector<uint32_t> under;
};

struct FbContext {
  uint16_t width = 0;
  uint16_t height = 0;
  // Bytes of one frame (width x height x bits per pixel / 8) and of one line.
  int32_t size = 0;
  int32_t lineLength = 0;
  // 1, 2, 3 or 4; lines draw only at 2 and 4, text and pictures need 4.
  int32_t bytesPerPixel = 0;
  uint8_t* screen = nullptr;
  uint8_t* back = nullptr;
  uint8_t* background = nullptr;

  // The supervisor and the front-panel thread both draw into the back buffer.
  // Each drawing operation holds this lock while it touches the buffers, so
  // no pixel is ever written by two threads at once; a frame may still mix
  // the two threads' drawing, and the next supervisor tick redraws it whole.
  // Taken after the font lock, never before it.
  std::mutex drawLock;

  // Held while the background is written (a picture loaded, a layer made);
  // taken before the font lock and the draw lock.
  std::mutex backgroundLock;
  FbLayer layers[FB_LAYERS];

  // Set when screen is a device mapping (else plain memory of our own).
  bool mapped = false;

  // Partial frames (see above); off, every copy is the whole frame.
  bool partialFrames = true;
  int bandShift = 0;
  // back against background, and screen against back.
  FbDamage backDamage;
  FbDamage screenDamage;
  // Where the screen was written since the last fbReadShown: the remote
  // panel view sends only from there.
  FbDamage shownDamage;
  // Something else may write the panel's memory (the kernel's console on
  // the board), so every this many shows is whole; 0 never.
  int wholeShowEvery = 250;
  int showsSinceWhole = 0;
};

// Opens and maps /dev/fb0. Returns the context, or nullptr after logging why.
FbContext* fbInit();
// A context over plain memory, screen included: frames composed off the panel.
FbContext* fbInitMemory(int width, int height, int bytesPerPixel);
// Releases a context and its buffers (tests and tools; the program keeps its one for the run).
void fbClose(FbContext* fb);

// Copies the background into the back buffer (start of every frame).
void fbSetBack(FbContext* fb);
// Copies the back buffer to the screen (end of every frame).
void fbRealize(FbContext* fb);
// Calls read with the places the screen was written since the last call
// (the bands of each line, or all) and the screen itself, under the draw
// lock (read must be brief: it holds every drawing thread), then forgets
// those places.
void fbReadShown(FbContext* fb, const std::function<void(const FbDamage& shown, const uint8_t* screen)>& read);
// The next fbSetBack and fbRealize copy the whole frame (after drawing that
// did not go through the drawing operations).
void fbInvalidate(FbContext* fb);

// The buffer this thread draws into: the back buffer, or the background of
// the context whose layer this thread is making.
extern thread_local FbContext* fbLayerInMaking;
inline uint8_t* fbTarget(FbContext* fb) { return fb == fbLayerInMaking ? fb->background : fb->back; }

// Shows kept layer `layer` (0 .. FB_LAYERS - 1) of this key on lines top to
// bottom in this frame; call it between fbSetBack and fbRealize, where the
// layer's drawing belongs, before anything else is drawn on those lines.
// When the background holds it already (same key, same lines, same
// picture) nothing is drawn. Otherwise it is made anew: the picture under
// it is set aside (a layer on any of its lines is taken off first), draw()
// runs with this thread's drawing going into the background, and its lines
// are copied into the back buffer. draw() must keep to the lines. Returns
// 1 when draw() ran. A frame shown without a layer being claimed takes
// that layer off (fbRealize), where nothing was drawn on its lines; a frame
// that draws on them without showing the layer takes it off first.
int fbShowLayer(FbContext* fb, int layer, int top, int bottom, const std::string& key,
                const std::function<void()>& draw);
// Takes a layer off the background and the back buffer (the picture is
// back under its lines): the frame draws those lines the usual way.
void fbDropLayer(FbContext* fb, int layer);

// For the drawing operations, with the draw lock held: the bytes
// [begin, end) of the back buffer were written (clipped to the buffer;
// a range may run over line ends).
void fbMarkBytes(FbContext* fb, int64_t begin, int64_t end);
// Pixels x0..x1 (both included) of line y, on the screen's own grid
// (0 <= x0 <= x1 < width, 0 <= y < height).
inline void fbMarkSpan(FbContext* fb, int64_t y, int64_t x0, int64_t x1) {
  int b0 = static_cast<int>(x0 >> fb->bandShift), b1 = static_cast<int>(x1 >> fb->bandShift);
  uint64_t bits = (~uint64_t{0} >> (63 - (b1 - b0))) << b0;
  fb->backDamage.lines[static_cast<size_t>(y)] |= bits;
  fb->screenDamage.lines[static_cast<size_t>(y)] |= bits;
}
inline void fbMarkPixel(FbContext* fb, int64_t x, int64_t y) {
  uint64_t bit = uint64_t{1} << (x >> fb->bandShift);
  fb->backDamage.lines[static_cast<size_t>(y)] |= bit;
  fb->screenDamage.lines[static_cast<size_t>(y)] |= bit;
}
// The whole background changed (a picture was loaded into it), with the
// draw lock held: the layers in it are gone.
void fbBackgroundChanged(FbContext* fb);

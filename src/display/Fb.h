// The framebuffer context: the mapped screen, the back buffer every frame is
// composed in, and the background buffer holding the current screen picture.
// A frame is fbSetBack, drawing, fbRealize, so the panel never shows a
// half-drawn frame. Every call here and in the drawing units does nothing
// when there is no context (fbInit failed: the program runs without a display).
#pragma once

#include <cstdint>
#include <mutex>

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

  // Set when screen is a device mapping (else plain memory of our own).
  bool mapped = false;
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

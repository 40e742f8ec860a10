#include "display/Fb.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Framebuffer.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

namespace {

const char* const FB_DEVICE = "/dev/fb0";

// The screen's context lives for the whole run and is never released by the
// program; it is kept here so that it stays reachable (a leak checker does
// not count it) until fbClose, which tests and tools call.
// The list itself is never destroyed, so it outlives the exit-time check.
std::mutex g_openLock;
std::vector<FbContext*>* const g_open = new std::vector<FbContext*>;

void remember(FbContext* fb) {
  std::lock_guard<std::mutex> lock(g_openLock);
  g_open->push_back(fb);
}

void forget(FbContext* fb) {
  std::lock_guard<std::mutex> lock(g_openLock);
  g_open->erase(std::remove(g_open->begin(), g_open->end(), fb), g_open->end());
}

int bytesPerPixelOf(unsigned bits) {
  switch (bits) {
    case 4:
    case 8:
      return 1;
    case 5:
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}

void hideConsoleCursor() {
  std::string cmd = sysPath("/bin/echo") + " -e -n '\\033[?25l' >" + sysPath("/dev/tty0");
  runShell(cmd);
}

}  // namespace

FbContext* fbInit() {
  hideConsoleCursor();

  FbContext* fb = new (std::nothrow) FbContext;
  if (fb == nullptr) {
    logError("Unable to allocate framebuffer structure");
    return nullptr;
  }

  int fd = framebufferOpen(FB_DEVICE);
  if (fd < 0) {
    logError("Unable to read framebuffer device: /dev/fb0");
    delete fb;
    return nullptr;
  }

  fb_var_screeninfo info{};
  if (framebufferGetInfo(fd, &info) != 0) {
    logError("Unable to read screen info.");
    logError("Do you have read+write privilages to /dev/fb0?");
    framebufferClose(fd);
    delete fb;
    return nullptr;
  }

  info.xoffset = 0;
  info.yoffset = 0;
  if (framebufferPutInfo(fd, &info) != 0) {
    logError("Unable to change screen data");
    logError("Do you have write privilages to /dev/fb0?");
    logError("Does your video card support double buffering?");
    framebufferClose(fd);
    delete fb;
    return nullptr;
  }

  int bpp = bytesPerPixelOf(info.bits_per_pixel);
  if (bpp == 0) {
    logError("Unknown pixel format");
    framebufferClose(fd);
    delete fb;
    return nullptr;
  }
  logInfo("Pixel size =%d", bpp);

  // The context's fields are 16 and 32 bits wide; a geometry that does not
  // fit them is not a panel we can drive.
  uint64_t size = static_cast<uint64_t>(info.xres) * info.yres * info.bits_per_pixel / 8;
  void* screen = nullptr;
  if (info.xres <= UINT16_MAX && info.yres <= UINT16_MAX && size <= INT32_MAX)
    screen = framebufferMap(fd, static_cast<size_t>(size));
  if (screen == nullptr) {
    logError("Unable to map shared memory");
    logError("Make sure, that you have compiled shared memory support into your kernel.");
    framebufferClose(fd);
    delete fb;
    return nullptr;
  }
  // The mapping stays valid without the descriptor.
  framebufferClose(fd);

  fb->back = new (std::nothrow) uint8_t[size]();
  fb->background = new (std::nothrow) uint8_t[size]();
  if (fb->back == nullptr || fb->background == nullptr) {
    logError("Unable to allocate framebuffer structure");
    framebufferUnmap(screen, static_cast<size_t>(size));
    delete[] fb->back;
    delete[] fb->background;
    delete fb;
    return nullptr;
  }

  fb->width = static_cast<uint16_t>(info.xres);
  fb->height = static_cast<uint16_t>(info.yres);
  fb->bytesPerPixel = bpp;
  fb->lineLength = fb->width * bpp;
  fb->size = static_cast<int32_t>(size);
  fb->screen = static_cast<uint8_t*>(screen);
  fb->mapped = true;
  logInfo("Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d", fb->width, fb->height,
          fb->bytesPerPixel, fb->lineLength, fb->size);
  remember(fb);
  return fb;
}

FbContext* fbInitMemory(int width, int height, int bytesPerPixel) {
  if (width <= 0 || height <= 0 || width > UINT16_MAX || height > UINT16_MAX || bytesPerPixel < 1 || bytesPerPixel > 4)
    return nullptr;
  int64_t size = static_cast<int64_t>(width) * height * bytesPerPixel;
  if (size > INT32_MAX) return nullptr;
  FbContext* fb = new FbContext;
  fb->width = static_cast<uint16_t>(width);
  fb->height = static_cast<uint16_t>(height);
  fb->bytesPerPixel = bytesPerPixel;
  fb->lineLength = width * bytesPerPixel;
  fb->size = static_cast<int32_t>(size);
  fb->screen = new uint8_t[size]();
  fb->back = new uint8_t[size]();
  fb->background = new uint8_t[size]();
  return fb;
}

void fbClose(FbContext* fb) {
  if (fb == nullptr) return;
  forget(fb);
  if (fb->mapped)
    framebufferUnmap(fb->screen, static_cast<size_t>(fb->size));
  else
    delete[] fb->screen;
  delete[] fb->back;
  delete[] fb->background;
  delete fb;
}

void fbSetBack(FbContext* fb) {
  if (fb == nullptr) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  memcpy(fb->back, fb->background, static_cast<size_t>(fb->size));
}

void fbRealize(FbContext* fb) {
  if (fb == nullptr) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  memcpy(fb->screen, fb->back, static_cast<size_t>(fb->size));
}

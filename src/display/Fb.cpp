#include "display/Fb.h"

#include <algorithm>
#include <bit>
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

// Bands as narrow as 64 of them across a line allow.
void initDamage(FbContext* fb) {
  fb->bandShift = 0;
  while (((static_cast<int>(fb->width) + (1 << fb->bandShift) - 1) >> fb->bandShift) > 64) fb->bandShift++;
  for (FbDamage* d : {&fb->backDamage, &fb->screenDamage, &fb->shownDamage}) {
    d->all = true;
    d->lines.assign(fb->height, 0);
  }
}

void clearDamage(FbDamage& d) {
  d.all = false;
  std::fill(d.lines.begin(), d.lines.end(), 0);
}

// Bands b0..b1 of a line, both included.
uint64_t bandBits(int b0, int b1) { return (~uint64_t{0} >> (63 - (b1 - b0))) << b0; }

// Copies the runs of bands of one line's mask from src to dst.
void copyBands(FbContext* fb, uint8_t* dst, const uint8_t* src, size_t y, uint64_t mask) {
  const int64_t row = static_cast<int64_t>(y) * fb->lineLength;
  const int bpp = fb->bytesPerPixel;
  while (mask != 0) {
    int b0 = std::countr_zero(mask);
    int run = std::countr_one(mask >> b0);
    int64_t x0 = static_cast<int64_t>(b0) << fb->bandShift;
    int64_t x1 = std::min<int64_t>(fb->width, static_cast<int64_t>(b0 + run) << fb->bandShift);
    memcpy(dst + row + x0 * bpp, src + row + x0 * bpp, static_cast<size_t>((x1 - x0) * bpp));
    mask = b0 + run >= 64 ? 0 : mask & ~bandBits(b0, b0 + run - 1);
  }
}

// With the draw lock held: the back buffer and the screen may differ anywhere.
void markAll(FbContext* fb) {
  fb->backDamage.all = true;
  fb->screenDamage.all = true;
}

// Lines of a layer, clipped to the screen; false when none is left.
bool layerLines(const FbContext* fb, const FbLayer& layer, int* top, int* bottom) {
  *top = std::max(layer.top, 0);
  *bottom = std::min(layer.bottom, static_cast<int>(fb->height) - 1);
  return *top <= *bottom;
}

size_t lineOffset(const FbContext* fb, int y) { return static_cast<size_t>(y) * static_cast<size_t>(fb->lineLength); }

uint64_t allBands(const FbContext* fb) { return bandBits(0, static_cast<int>((fb->width - 1) >> fb->bandShift)); }

// The picture's lines under a layer, run-length coded by 32-bit words: the
// pictures' status and bar rows are one colour, their gradients one colour
// across a line, so a line is mostly one run. Each line is its number of
// runs and the (count, word) pairs, or RAW and the line's bytes.
constexpr uint32_t RAW = 0xFFFFFFFFu;

void packLines(const uint8_t* src, int lines, size_t lineBytes, std::vector<uint32_t>& out) {
  out.clear();
  const size_t words = (lineBytes + 3) / 4;
  for (int y = 0; y < lines; y++, src += lineBytes) {
    const size_t head = out.size();
    out.push_back(0);
    bool raw = lineBytes % 4 != 0;
    uint32_t runs = 0;
    for (size_t i = 0; !raw && i < words;) {
      uint32_t w;
      memcpy(&w, src + 4 * i, 4);
      size_t j = i + 1;
      for (uint32_t v; j < words && (memcpy(&v, src + 4 * j, 4), v == w);) j++;
      out.push_back(static_cast<uint32_t>(j - i));
      out.push_back(w);
      runs++;
      i = j;
      // Runs that save nothing: the line as it is.
      raw = 2 * runs > words;
    }
    if (raw) {
      out.resize(head + 1 + words);
      out[head] = RAW;
      out[head + words] = 0;
      memcpy(&out[head + 1], src, lineBytes);
    } else {
      out[head] = runs;
    }
  }
}

void unpackLines(const std::vector<uint32_t>& in, int lines, size_t lineBytes, uint8_t* dst) {
  const size_t words = (lineBytes + 3) / 4;
  size_t at = 0;
  for (int y = 0; y < lines && at < in.size(); y++, dst += lineBytes) {
    const uint32_t runs = in[at++];
    if (runs == RAW) {
      memcpy(dst, &in[at], lineBytes);
      at += words;
      continue;
    }
    uint8_t* p = dst;
    for (uint32_t r = 0; r < runs; r++, at += 2)
      for (uint32_t k = 0; k < in[at]; k++, p += 4) memcpy(p, &in[at + 1], 4);
  }
}

// With the draw lock held: the picture goes back under a layer's lines of
// the background, and into the back buffer where it shows the background
// there (every band when wholeBack, else those not drawn over since the
// frame began).
void takeLayerOff(FbContext* fb, FbLayer& layer, bool wholeBack) {
  if (!layer.baked) return;
  layer.baked = false;
  int top = 0, bottom = 0;
  if (!layerLines(fb, layer, &top, &bottom) || layer.under.empty()) return;
  unpackLines(layer.under, bottom - top + 1, static_cast<size_t>(fb->lineLength), fb->background + lineOffset(fb, top));
  for (int y = top; y <= bottom; y++) {
    const size_t line = static_cast<size_t>(y);
    if (wholeBack || fb->backDamage.all)
      memcpy(fb->back + lineOffset(fb, y), fb->background + lineOffset(fb, y), static_cast<size_t>(fb->lineLength));
    else
      copyBands(fb, fb->back, fb->background, line, allBands(fb) & ~fb->backDamage.lines[line]);
    fb->screenDamage.lines[line] |= allBands(fb);
  }
  layer.under.clear();
  layer.under.shrink_to_fit();
}

bool validLayer(int layer) { return layer >= 0 && layer < FB_LAYERS; }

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
  initDamage(fb);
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
  initDamage(fb);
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

thread_local FbContext* fbLayerInMaking = nullptr;

void fbSetBack(FbContext* fb) {
  if (fb == nullptr) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  for (FbLayer& layer : fb->layers) layer.claimed = false;
  if (!fb->partialFrames || fb->backDamage.all) {
    memcpy(fb->back, fb->background, static_cast<size_t>(fb->size));
    clearDamage(fb->backDamage);
    fb->screenDamage.all = true;
    return;
  }
  // What is restored changes the back buffer, so the screen is behind there.
  std::vector<uint64_t>& back = fb->backDamage.lines;
  std::vector<uint64_t>& screen = fb->screenDamage.lines;
  for (size_t y = 0; y < back.size(); y++) {
    if (back[y] == 0) continue;
    copyBands(fb, fb->back, fb->background, y, back[y]);
    screen[y] |= back[y];
    back[y] = 0;
  }
}

void fbRealize(FbContext* fb) {
  if (fb == nullptr) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  // A frame that did not show a layer shows the picture there.
  for (FbLayer& layer : fb->layers)
    if (layer.baked && !layer.claimed) takeLayerOff(fb, layer, false);
  if (fb->wholeShowEvery > 0 && ++fb->showsSinceWhole >= fb->wholeShowEvery) fb->screenDamage.all = true;
  if (!fb->partialFrames || fb->screenDamage.all) {
    memcpy(fb->screen, fb->back, static_cast<size_t>(fb->size));
    clearDamage(fb->screenDamage);
    fb->shownDamage.all = true;
    fb->showsSinceWhole = 0;
    return;
  }
  std::vector<uint64_t>& screen = fb->screenDamage.lines;
  std::vector<uint64_t>& shown = fb->shownDamage.lines;
  for (size_t y = 0; y < screen.size(); y++) {
    if (screen[y] == 0) continue;
    copyBands(fb, fb->screen, fb->back, y, screen[y]);
    shown[y] |= screen[y];
    screen[y] = 0;
  }
}

void fbReadShown(FbContext* fb, const std::function<void(const FbDamage& shown, const uint8_t* screen)>& read) {
  if (fb == nullptr) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  read(fb->shownDamage, fb->screen);
  clearDamage(fb->shownDamage);
}

void fbInvalidate(FbContext* fb) {
  if (fb == nullptr) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  markAll(fb);
}

void fbBackgroundChanged(FbContext* fb) {
  fb->backDamage.all = true;
  for (FbLayer& layer : fb->layers) {
    layer.baked = false;
    layer.under.clear();
  }
}

int fbShowLayer(FbContext* fb, int index, int top, int bottom, const std::string& key,
                const std::function<void()>& draw) {
  if (fb == nullptr || !validLayer(index)) return 0;
  {
    std::lock_guard<std::mutex> lock(fb->drawLock);
    FbLayer& layer = fb->layers[index];
    if (layer.baked && layer.top == top && layer.bottom == bottom && layer.key == key) {
      layer.claimed = true;
      return 0;
    }
  }
  // No picture is loaded while the layer is made.
  std::lock_guard<std::mutex> background(fb->backgroundLock);
  int first = 0, last = 0;
  {
    std::lock_guard<std::mutex> lock(fb->drawLock);
    FbLayer& layer = fb->layers[index];
    takeLayerOff(fb, layer, true);
    layer.top = top;
    layer.bottom = bottom;
    if (!layerLines(fb, layer, &first, &last)) {
      layer.claimed = true;
      return 0;
    }
    for (FbLayer& other : fb->layers) {
      int a = 0, b = 0;
      if (&other != &layer && other.baked && layerLines(fb, other, &a, &b) && a <= last && b >= first)
        takeLayerOff(fb, other, true);
    }
    packLines(fb->background + lineOffset(fb, first), last - first + 1, static_cast<size_t>(fb->lineLength), layer.under);
  }
  fbLayerInMaking = fb;
  draw();
  fbLayerInMaking = nullptr;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  FbLayer& layer = fb->layers[index];
  memcpy(fb->back + lineOffset(fb, first), fb->background + lineOffset(fb, first),
         lineOffset(fb, last + 1) - lineOffset(fb, first));
  for (int y = first; y <= last; y++) fb->screenDamage.lines[static_cast<size_t>(y)] |= allBands(fb);
  layer.key = key;
  layer.baked = true;
  layer.claimed = true;
  return 1;
}

void fbDropLayer(FbContext* fb, int layer) {
  if (fb == nullptr || !validLayer(layer)) return;
  std::lock_guard<std::mutex> lock(fb->drawLock);
  takeLayerOff(fb, fb->layers[layer], true);
}

void fbMarkBytes(FbContext* fb, int64_t begin, int64_t end) {
  begin = std::max<int64_t>(begin, 0);
  end = std::min<int64_t>(end, fb->size);
  if (begin >= end) return;
  const int64_t bpp = fb->bytesPerPixel, width = fb->width;
  int64_t p0 = begin / bpp, p1 = (end - 1) / bpp;
  int64_t y0 = p0 / width, y1 = p1 / width;
  int b0 = static_cast<int>((p0 % width) >> fb->bandShift), b1 = static_cast<int>((p1 % width) >> fb->bandShift);
  const int lastBand = static_cast<int>((width - 1) >> fb->bandShift);
  for (int64_t y = y0; y <= y1; y++) {
    uint64_t bits = bandBits(y == y0 ? b0 : 0, y == y1 ? b1 : lastBand);
    fb->backDamage.lines[static_cast<size_t>(y)] |= bits;
    fb->screenDamage.lines[static_cast<size_t>(y)] |= bits;
  }
}

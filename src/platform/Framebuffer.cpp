/*
 * Each call that depends on the kind of target checks the descriptor with fstat, so callers keep
 * no record of whether they drive a device or a file.
 */
#include "platform/Framebuffer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/Files.h"

namespace {

bool isRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int framebufferOpen(const char* path) { return openPath(path, O_RDWR); }

int framebufferGetInfo(int fd, fb_var_screeninfo* info) {
  if (isRegularFile(fd)) {
    // Everything not set below stays zero, the colour channel offsets and lengths included.
    memset(info, 0, sizeof *info);
    info->xres = info->xres_virtual = FB_FILE_WIDTH;
    info->yres = info->yres_virtual = FB_FILE_HEIGHT;
    info->bits_per_pixel = FB_FILE_BITS;
    return 0;
  }
  return ioctl(fd, FBIOGET_VSCREENINFO, info) == 0 ? 0 : -1;
}

int framebufferPutInfo(int fd, fb_var_screeninfo* info) {
  if (isRegularFile(fd)) return 0;
  return ioctl(fd, FBIOPUT_VSCREENINFO, info) == 0 ? 0 : -1;
}

void* framebufferMap(int fd, size_t size) {
  if (size == 0) return nullptr;
  if (isRegularFile(fd)) {
    struct stat st {};
    // A full frame needs 800 x 480 x 4 = 1536000 bytes; one byte less is refused here.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size) return nullptr;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : map;
}

void framebufferUnmap(void* map, size_t size) {
  // size must be the one given to framebufferMap, or part of the mapping stays behind.
  if (map != nullptr) munmap(map, size);
}

void framebufferClose(int fd) {
  if (fd >= 0) close(fd);
}

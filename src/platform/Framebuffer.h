// The framebuffer device: open, screen information, mapping. On the bench
// /dev/fb0 is a regular file of one 32-bit 800 x 480 frame; it answers the
// screen-information requests with that geometry and is mapped the same way,
// so the display code runs unchanged against it.
#pragma once

#include <linux/fb.h>

#include <cstddef>

// Geometry a regular file stands for.
inline constexpr unsigned FB_FILE_WIDTH = 800;
inline constexpr unsigned FB_FILE_HEIGHT = 480;
inline constexpr unsigned FB_FILE_BITS = 32;

// Opens the device by its system path, read-write. Returns the descriptor or -1.
int framebufferOpen(const char* path);
// FBIOGET_VSCREENINFO; a regular file reports the default geometry. 0 or -1.
int framebufferGetInfo(int fd, fb_var_screeninfo* info);
// FBIOPUT_VSCREENINFO; a regular file takes it as it is. 0 or -1.
int framebufferPutInfo(int fd, fb_var_screeninfo* info);
// Maps size bytes shared read-write; nullptr on failure (also when a regular
// file is shorter than one frame, which would fault on access).
void* framebufferMap(int fd, size_t size);
void framebufferUnmap(void* map, size_t size);
void framebufferClose(int fd);

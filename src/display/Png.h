// Background pictures: full-screen PNG files (8 bits per channel, RGB with
// alpha, at most the screen's size) decoded with libpng. A picture that
// cannot be used leaves its target as it was and is only logged.
#pragma once

struct Works;

// Loads the picture named by works->display.imageName ("<name>.png", beside
// the program) at (imageX, imageY) into the background buffer (toBackground
// non-zero) or into the back buffer, which is then shown. The alpha channel
// is ignored. Returns 0, or -1 when nothing was loaded.
int getPng(Works* works, int toBackground);

#include <cstdint>
#include <vector>

// A PNG (8-bit RGB, no interlacing) of width x height pixels taken from a
// 32-bit screen buffer (blue, green, red, unused; stride bytes a line),
// appended to out; zlib level 0..9. Returns 0, or -1 (logged) when libpng
// failed (out is then as it was).
int EncodeScreenPng(const uint8_t* pixels, int stride, int width, int height, int level,
                    std::vector<uint8_t>& out);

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

// Background pictures.
// Plug point: filled by the display work (libpng loader).
#pragma once

struct Works;

// Loads the picture named by works->display.imageName ("<name>.png") into
// the background buffer (toBackground 1) or the back buffer (0).
int getPng(Works* works, int toBackground);

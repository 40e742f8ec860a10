// The spectrum plot.
// Plug point: filled by the display work.
#pragma once

struct Works;

void InitGrid(Works* works);

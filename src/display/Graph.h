// Drawing primitives on the back buffer: horizontal lines, straight lines,
// rectangle outlines. Colours are 8-bit red, green, blue; coordinates are
// pixels from the top left. A point whose byte offset falls outside the
// buffer is skipped and the line goes on.
#pragma once

struct FbContext;
struct Works;

// Pixels x0 <= x < x1 on line y.
void DrawHorizontalLine(int x0, int y, int x1, int r, int g, int b, FbContext* fb);
// Pixels x0 <= x < x1 on the lines y0 <= y < y1: horizontal lines, one a line.
void DrawFilledRect(int x0, int y0, int x1, int y1, int r, int g, int b, FbContext* fb);
// Straight line between two points, both ends included; nothing for a single point.
void DrawLine(int x0, int y0, int x1, int y1, int r, int g, int b, FbContext* fb);
// Rectangle outline on works->display.fb.
void DrawRect(Works* works, int x0, int y0, int x1, int y1, int r, int g, int b);

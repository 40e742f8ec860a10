// Text in the font slots.
// Plug point: filled by the display work (FreeType).
#pragma once

struct FbContext;

int TTFLoad(const char* path, int pixelSize, int slotIndex);
void putString(int slotIndex, int x, int y, const char* text, int r, int g, int b, FbContext* fb);

// TrueType text in numbered font slots, rendered with FreeType into the back
// buffer and blended over what is there. Faces are loaded once at start-up;
// every caller names a slot, a baseline position and a colour. All glyph
// work is serialised by one font lock: a face's glyph slot is overwritten by
// every glyph it loads.
#pragma once

#include <cstddef>

struct FbContext;

inline constexpr int FONT_SLOTS = 20;

// Loads face 0 of the file (a system path) into a slot at pixelSize pixels.
// Returns 0, or -1 when the slot stays empty (a face that opened but took no
// pixel size is kept and returns -1 too).
int TTFLoad(const char* path, int pixelSize, int slotIndex);

// Draws text (UTF-8) with its baseline starting at (x, y) in colour (r, g, b)
// into the back buffer. An empty slot draws nothing.
void putString(int slotIndex, int x, int y, const char* text, int r, int g, int b, FbContext* fb);

// The width of text in pixels: the glyph advances summed.
int getStringSpace(int slotIndex, const char* text);

// The first and last lines that drawing text at (x, y) writes; false when
// it writes nothing.
bool TTFStringLines(int slotIndex, int x, int y, const char* text, int* top, int* bottom);
// Changes whenever a slot is loaded or emptied: drawing made earlier may
// look different now.
unsigned TTFGeneration();

// Rendered glyphs and their metrics are kept per slot, character and
// sub-pixel pen offset, filled on first use and dropped when the slot is
// reloaded; the pixels are the same either way. Off, every glyph is loaded
// from the face again on every use (tests and benchmarks compare the two).
void TTFSetGlyphCache(bool on);
// Bytes the glyph cache holds now.
size_t TTFGlyphCacheBytes();

// Empties every slot and releases the library (tests and tools).
void TTFUnloadAll();

// Pieces of the panel that stay the same from frame to frame, kept in the
// background as layers (display/Fb.h) so that steady frames do not draw
// them again: the top line, the button bar and the information strips of
// the working screens. Each piece is described by a key (the bytes of
// what it shows) and drawn by its own code when the key changes.
#pragma once

#include <functional>
#include <string>

struct FbContext;

inline constexpr int LAYER_BAR = 0;
inline constexpr int LAYER_STRIPS = 1;
inline constexpr int LAYER_TOP = 2;

// A text of a piece, where it is drawn.
struct KeptText {
  int slot, x, y;
  const char* text;
};

// Shows a piece on lines top..bottom of this frame. Kept (drawn only when
// the key, the fonts or the picture changed) when keeping is on and every
// text stays on those lines; otherwise the layer is taken off and the
// piece drawn now, as any drawing is. draw() draws the piece; ShowKept is
// called in the frame where the piece belongs, before anything else the
// frame draws on those lines.
void ShowKept(FbContext* fb, int layer, int top, int bottom, const std::string& key, const KeptText* texts, int count,
              const std::function<void()>& draw);

// A frame that does not show a piece takes it off before drawing on its
// lines (frames shown without either are mended by fbRealize).
void HideKept(FbContext* fb, int layer);

// Keeping on or off (tests and benchmarks compare the two).
void SetKeptLayers(bool on);

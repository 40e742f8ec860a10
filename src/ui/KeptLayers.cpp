/*
 * Decides for each piece whether it can live in a background layer or has to be drawn into the
 * frame. ShowKept asks within, which measures the texts once per key and font generation and
 * remembers the answer per layer under g_lock.
 */
#include "ui/KeptLayers.h"

#include <mutex>

#include "display/Fb.h"
#include "display/Text.h"

namespace {

std::mutex g_lock;
bool g_on = true;
// The last key whose texts were measured, per layer, and the answer: the
// texts are measured only when what a piece shows changes.
struct Checked {
  std::string key;
  unsigned fonts = 0;
  bool within = false;
};
Checked g_checked[FB_LAYERS];

bool within(int layer, int top, int bottom, const std::string& key, const KeptText* texts, int count) {
  // Read before measuring: if the fonts reload meanwhile, the answer is filed under the old
  // generation and measured again next time.
  const unsigned fonts = TTFGeneration();
  {
    std::lock_guard<std::mutex> lock(g_lock);
    const Checked& c = g_checked[layer];
    if (c.fonts == fonts && c.key == key) return c.within;
  }
  bool inside = true;
  for (int i = 0; i < count && inside; i++) {
    int first = 0, last = 0;
    // A text for which TTFStringLines returns zero does not count against the piece.
    if (TTFStringLines(texts[i].slot, texts[i].x, texts[i].y, texts[i].text, &first, &last))
      inside = first >= top && last <= bottom;
  }
  // The lock is not held while measuring, so it is taken afresh to store the answer.
  std::lock_guard<std::mutex> lock(g_lock);
  g_checked[layer] = Checked{key, fonts, inside};
  return inside;
}

}  // namespace

void SetKeptLayers(bool on) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_on = on;
}

void ShowKept(FbContext* fb, int layer, int top, int bottom, const std::string& key, const KeptText* texts, int count,
              const std::function<void()>& draw) {
  if (fb == nullptr || layer < 0 || layer >= FB_LAYERS) return;
  bool on;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    on = g_on;
  }
  if (on && within(layer, top, bottom, key, texts, count)) {
    // A reloaded face draws the same texts differently.
    thread_local std::string withFonts;
    withFonts.assign(key);
    const unsigned fonts = TTFGeneration();
    withFonts.append(reinterpret_cast<const char*>(&fonts), sizeof fonts);
    fbShowLayer(fb, layer, top, bottom, withFonts, draw);
    return;
  }
  // The layer goes first, so the direct drawing replaces it.
  fbDropLayer(fb, layer);
  draw();
}

void HideKept(FbContext* fb, int layer) { fbDropLayer(fb, layer); }

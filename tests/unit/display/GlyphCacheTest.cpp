// The glyph cache: the same pixels and widths as loading every glyph from
// its face, over the working screens, the button bars, pages of text in
// every slot and the screen's edges; reloaded slots; its memory bound. And the font files
// that the slots share.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DisplayFixture.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "display/Text.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/Defaults.h"
#include "state/ErrorCodes.h"
#include "state/Works.h"
#include "ui/KeptLayers.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/Screen.h"

using displaytest::MemoryFb;

namespace {

const char* const BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const OBLIQUE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
const char* const PT_REGULAR = "/usr/share/fonts/truetype/paratype/PTS55F.ttf";

// The panel's slots at their sizes, as start-up loads them.
const struct {
  int slot;
  const char* path;
  int size;
} PANEL_FONTS[] = {{0, BOLD, 24},
                   {1, displaytest::DEJAVU, 22},
                   {2, PT_REGULAR, 22},
                   {4, displaytest::PT_BOLD, 24},
                   {5, displaytest::DEJAVU, 8},
                   {6, displaytest::DEJAVU, 14},
                   {7, OBLIQUE, 24},
                   {8, displaytest::DEJAVU, 20},
                   {9, displaytest::DEJAVU, 30},
                   {10, displaytest::DEJAVU, 18},
                   {11, BOLD, 21}};

// Every character the panel shows: printable ASCII, the degree sign, the
// accented letters of the Italian texts, and an invalid byte (the
// missing-glyph box).
std::string everyCharacter() {
  std::string s;
  for (char c = 0x20; c < 0x7f; c++) s += c;
  return s + "°àèéìíòóùÀÈÉÌÒÙ°C µΩ \xC0" "A";
}

class GlyphCache : public ::testing::Test {
 protected:
  GlyphCache() : fb(800, 480, 4) {
    logQuietStderr(true);
    st.link();
    InitGlobalVar(&st.works);
    InitGrid();
    st.works.display.fb = fb;
    for (const auto& f : PANEL_FONTS) EXPECT_EQ(TTFLoad(f.path, f.size, f.slot), 0) << f.path;
    // The button bars' labels, drawn on every frame (not kept) so that
    // their glyphs are what is compared.
    InitMenuOrsa(&st.works);
    SetKeptLayers(false);
    // A background with something in every byte, so any difference in the
    // blending shows.
    for (int32_t i = 0; i < fb->size; i++) fb->background[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : (i * 7 + i / 3200) & 0xff);
    for (int i = 0; i < SPECTRUM_ENTRIES; i++)
      st.spectrumLines[1][i] =
          std::bit_cast<uint32_t>(static_cast<float>(-90 + 40 * std::exp(-std::pow((i - 427) / 30.0, 2))));
  }
  ~GlyphCache() override {
    SetKeptLayers(true);
    TTFSetGlyphCache(true);
    TTFUnloadAll();
    InitGrid();
    logQuietStderr(false);
  }

  // Text drawn as the panel draws it, its width noted.
  void text(int slot, int x, int y, const std::string& s, int r, int g, int b) {
    widths.push_back(getStringSpace(slot, s.c_str()));
    putString(slot, x, y, s.c_str(), r, g, b, fb);
  }

  // The frames the comparison draws, each from a fresh back buffer.
  std::vector<std::function<void()>> frames() {
    Works* w = &st.works;
    auto statusLine = [this] {
      std::string s = "LAN 192.168.1.20 2026-12-18 21:07:45";
      text(6, 780 - getStringSpace(6, s.c_str()), 17, s, 255, 255, 255);
      text(6, 25, 17, "Velmar HF-1K", 255, 255, 255);
    };
    auto meters = [this, w, statusLine](int view, float fwd, float right, float swr, int units, uint32_t freq) {
      return [=, this] {
        w->core.viewType = view;
        w->amp.powerFwd = fwd;
        w->amp.powerRefl = right;
        w->amp.powerIn = right;
        w->amp.swr = swr;
        w->display.powerUnits = units;
        w->core.frequency = freq;
        statusLine();
        DrawMeters(w);
      };
    };
    // A screen's button bar with its page contents, as the supervisor draws it.
    auto bar = [w](int screen) {
      return [w, screen] {
        // What the other frames change, the same in every pass.
        w->core.viewType = 1;
        w->core.frequency = 14070000;
        w->ui.screenState = screen;
        TrxParams params{};
        LoadButtons(w, &params);
      };
    };
    return {
        bar(SCR_MAIN), bar(SCR_MENU), bar(SCR_TUNE), bar(SCR_MANUAL), bar(SCR_MEM_TABLE), bar(SCR_SAVE_TUNE),
        bar(SCR_UTILITIES), bar(SCR_COPY_BANK), bar(SCR_RESET_BANK), bar(SCR_FILTERS),
        meters(1, 42.5f, 3.2f, 1.3f, 0, 14070000),
        meters(2, 57.9f, 0, 2.45f, 0, 999999),
        meters(3, 0.4f, 12.7f, 1.0f, 1, 7100000),
        [this, w, statusLine] {
          w->core.viewType = 4;
          w->core.frequency = 21200000;
          w->trx.displayLineMs = monoMs();  // a live line: the trace is drawn
          statusLine();
          DrawGrid(w);
        },
        // A page of every character in every slot, in the panel's colours.
        [this] {
          const int colours[][3] = {{255, 255, 255}, {0, 0, 0}, {250, 150, 0}, {250, 250, 250}, {180, 180, 180}};
          int y = 30, i = 0;
          for (const auto& f : PANEL_FONTS) {
            const int* c = colours[i++ % 5];
            text(f.slot, 5, y, everyCharacter(), c[0], c[1], c[2]);
            y += f.size + 10;
          }
        },
        // The error texts as the message page lists them.
        [this] {
          for (int code = 0; code < ERROR_CODES; code++) {
            int x = 20 + (code % 4) * 190, y = 60 + (code / 4) * 60;
            text(8, x, y, ERROR_DEFS[code].line1, 255, 255, 255);
            text(10, x, y + 24, ERROR_DEFS[code].line2, 250, 150, 0);
          }
        },
        // Over every edge: clipped above and below, wrapped past the sides.
        [this] {
          std::string s = everyCharacter();
          text(9, -40, 200, s, 255, 255, 255);
          text(9, 600, 260, s, 0, 0, 0);
          text(8, 100, 8, s, 250, 250, 250);
          text(9, 100, 487, s, 250, 150, 0);
          text(0, -30, 12, s, 255, 255, 255);
          text(1, 700, 478, s, 0, 0, 0);
        },
    };
  }

  // Every frame's back buffer and the widths measured on the way.
  std::vector<std::vector<uint8_t>> drawAll() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& frame : frames()) {
      fbSetBack(fb);
      frame();
      out.emplace_back(fb->back, fb->back + fb->size);
    }
    return out;
  }

  Station st;
  MemoryFb fb;
  std::vector<int> widths;
};

// The first pixel where two frames differ, for the message.
std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) {
      size_t px = i / 4;
      return "first at x " + std::to_string(px % 800) + " y " + std::to_string(px / 800);
    }
  return "none";
}

}  // namespace

TEST_F(GlyphCache, SamePixelsAndWidthsAsLoadingEveryGlyph) {
  TTFSetGlyphCache(false);
  std::vector<std::vector<uint8_t>> plain = drawAll();
  std::vector<int> plainWidths = widths;

  TTFSetGlyphCache(true);
  for (const char* pass : {"filling", "filled"}) {
    widths.clear();
    std::vector<std::vector<uint8_t>> cached = drawAll();
    ASSERT_EQ(cached.size(), plain.size());
    for (size_t i = 0; i < plain.size(); i++)
      EXPECT_TRUE(cached[i] == plain[i]) << pass << " frame " << i << ": " << firstDifference(cached[i], plain[i]);
    EXPECT_EQ(widths, plainWidths) << pass;
  }
  EXPECT_GT(TTFGlyphCacheBytes(), 0u);
}

TEST_F(GlyphCache, AReloadedSlotDrawsItsNewFace) {
  auto draw = [this] {
    fbSetBack(fb);
    text(8, 100, 200, "FORWARD 42.5W", 255, 255, 255);
    return std::vector<uint8_t>(fb->back, fb->back + fb->size);
  };
  std::vector<uint8_t> small = draw();
  ASSERT_EQ(TTFLoad(BOLD, 30, 8), 0);
  std::vector<uint8_t> large = draw();
  EXPECT_FALSE(large == small);
  TTFSetGlyphCache(false);
  std::vector<uint8_t> plain = draw();
  EXPECT_TRUE(large == plain) << firstDifference(large, plain);
  EXPECT_EQ(widths[1], widths[2]);
}

TEST_F(GlyphCache, StaysWithinItsBoundAndStillDrawsTheSame) {
  // Far more distinct glyphs than the panel ever shows: measured first (the
  // entries alone fit), then drawn (their bitmaps do not).
  std::string many;
  for (uint32_t cp = 0x100; cp < 0x100 + 3000; cp++) {
    if (cp < 0x800) {
      many += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      many += static_cast<char>(0xE0 | (cp >> 12));
      many += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    }
    many += static_cast<char>(0x80 | (cp & 0x3f));
  }
  size_t most = 0;
  for (int i = 0; i < 4; i++) {
    text(9, 0, 100, many, 255, 255, 255);
    most = std::max(most, TTFGlyphCacheBytes());
  }
  EXPECT_LE(most, size_t{1} << 20 | 4096);
  // After the cache started again, text is still the text.
  fbSetBack(fb);
  text(8, 100, 200, everyCharacter(), 255, 255, 255);
  std::vector<uint8_t> cached(fb->back, fb->back + fb->size);
  TTFSetGlyphCache(false);
  fbSetBack(fb);
  text(8, 100, 200, everyCharacter(), 255, 255, 255);
  EXPECT_TRUE(std::vector<uint8_t>(fb->back, fb->back + fb->size) == cached);
}

// Slots loaded from one file share its bytes: a second slot of the same
// file loads even after the file is gone, and draws as the first would.
// Once no slot holds it any more, the file is read again.
TEST(SharedFontFiles, ReadOncePerFileWhileASlotHoldsIt) {
  logQuietStderr(true);
  char dir[] = "/tmp/hfamp-fonts.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/Sans.ttf";
  ASSERT_EQ(std::system(("cp " + std::string(displaytest::DEJAVU) + " " + path).c_str()), 0);

  ASSERT_EQ(TTFLoad(path.c_str(), 20, 1), 0);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(TTFLoad(path.c_str(), 20, 5), 0);
  // Reloading a slot from its own file keeps the bytes too.
  EXPECT_EQ(TTFLoad(path.c_str(), 14, 1), 0);
  MemoryFb a(300, 60, 4), b(300, 60, 4);
  ASSERT_EQ(TTFLoad(displaytest::DEJAVU, 20, 6), 0);
  putString(5, 10, 40, "Temp 45.2°C", 255, 255, 255, a);
  putString(6, 10, 40, "Temp 45.2°C", 255, 255, 255, b);
  EXPECT_EQ(memcmp(a->back, b->back, static_cast<size_t>(a->size)), 0);
  EXPECT_LT(getStringSpace(1, "Temp"), getStringSpace(5, "Temp"));

  // Both slots let go: the next load reads the file, which is gone.
  ASSERT_EQ(TTFLoad(displaytest::DEJAVU, 20, 1), 0);
  ASSERT_EQ(TTFLoad(displaytest::DEJAVU, 20, 5), 0);
  EXPECT_EQ(TTFLoad(path.c_str(), 20, 7), -1);
  TTFUnloadAll();
  rmdir(dir);
  logQuietStderr(false);
}

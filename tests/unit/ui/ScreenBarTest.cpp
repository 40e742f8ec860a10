// The button bar as drawn: marks, blanked keys, the error keys, and the
// error tiles, looked at in the pixels of a frame composed in memory.
#include <gtest/gtest.h>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "config/Banks.h"
#include "config/Setup.h"
#include "display/Fb.h"
#include "display/Text.h"
#include "ui/Menus.h"
#include "ui/Pages.h"
#include "ui/Screen.h"

namespace {

// Colour in red, green, blue order, whereas a pixel in memory starts with blue.
struct Rgb {
  int r, g, b;
};

// Draws the bar into an 800x480 memory framebuffer of 4 bytes per pixel and reads colours straight
// from its back buffer, so nothing has to be presented first.
class ScreenBarTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    initSetup(w);
    fb = fbInitMemory(800, 480, 4);
    w->display.fb = fb;
    // A failed font load is fatal here, and gtest then skips the test body; TearDown still runs.
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24, 0), 0);
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22, 1), 0);
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18, 10), 0);
    InitTabAntenna(w, 0);
    InitMenuOrsa(w);
    w->alarms.startupMute = 0;
  }
  void TearDown() override {
    fbClose(fb);
    TTFUnloadAll();
    StationTest::TearDown();
  }
  // Call this after each change of state: the pixel helpers see only what the last frame() drew.
  // The transceiver values are all zero.
  void frame() {
    fbSetBack(fb);
    TrxParams params{};
    LoadButtons(w, &params);
  }
  // Rows are lineLength bytes apart, which may exceed 800 * 4, so the stride is taken from the
  // framebuffer. There is no bounds check: keep x in 0..799 and y in 0..479.
  Rgb at(int x, int y) const {
    const uint8_t* p = fb->back + y * fb->lineLength + x * 4;
    return {p[2], p[1], p[0]};
  }
  // Pixels of the label colour in a rectangle.
  int orange(int x0, int y0, int x1, int y1) const {
    // Both corners are included: (2,478) to (128,479) is 127 columns by 2 rows, 254 pixels.
    int n = 0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) {
        Rgb c = at(x, y);
        // The match is exact, so a pixel blended with the background doesn't count. Solid marks
        // can therefore be checked by exact count, while text is checked only for some or none.
        if (c.r == 250 && c.g == 150 && c.b == 0) n++;
      }
    return n;
  }
  FbContext* fb = nullptr;
};

TEST_F(ScreenBarTest, LongPressMarksOnlyUnderTheirButtons) {
  w->ui.screenState = SCR_MAIN;
  frame();
  EXPECT_EQ(orange(2, 478, 128, 479), 2 * 127);
  EXPECT_EQ(orange(667, 478, 797, 479), 2 * 131);
  // The gap between the two marks, proving that the middle buttons carry none.
  EXPECT_EQ(orange(135, 478, 660, 479), 0);
  Rgb cell = at(300, 425), frameLine = at(396, 450);
  EXPECT_EQ(cell.r, 40);
  EXPECT_EQ(frameLine.r, 120);
  w->ui.screenState = SCR_MENU;
  frame();
  EXPECT_EQ(orange(2, 478, 797, 479), 0);
}

TEST_F(ScreenBarTest, ArrowKeysShowOnlyOnTheAddressPages) {
  w->ui.screenState = SCR_EDIT;
  for (int page : {PAGE_MAX_BANKS, PAGE_IP, PAGE_DNS, PAGE_FREQ_PERIOD}) {
    w->ui.menuPage = page;
    frame();
    bool address = page == PAGE_IP || page == PAGE_DNS;
    EXPECT_EQ(orange(134, 421, 262, 477) > 0, address) << "page " << page << " <";
    EXPECT_EQ(orange(267, 421, 395, 477) > 0, address) << "page " << page << " >";
    // This key is labelled on all four pages, which shows that the bar was drawn even where the
    // arrows are blank.
    EXPECT_GT(orange(400, 421, 528, 477), 0) << "-";
  }
}

TEST_F(ScreenBarTest, ThePasswordPageBlanksEnter) {
  w->ui.screenState = SCR_MENU;
  w->ui.menuPage = PAGE_LONG_PRESS;
  frame();
  // Proves that the label lies inside this rectangle, so the zero below means a blanked key and
  // not a wrong area.
  EXPECT_GT(orange(666, 421, 799, 477), 0);
  w->ui.menuPage = PAGE_PASSWORD;
  frame();
  EXPECT_EQ(orange(666, 421, 799, 477), 0);
}

TEST_F(ScreenBarTest, PendingErrorsPutResetOnMainAndTuneOnly) {
  AddErrore(w, ERR_HIGH_SWR);
  // Indexed by the screen constant itself, so each constant used here must stay below 16.
  int withError[16] = {};
  for (int screen : {SCR_MAIN, SCR_TUNE, SCR_MENU, SCR_MANUAL}) {
    w->ui.screenState = screen;
    frame();
    withError[screen] = orange(666, 421, 799, 477);
  }
  DeleteErrore(w, ERR_HIGH_SWR);
  for (int screen : {SCR_MAIN, SCR_TUNE, SCR_MENU, SCR_MANUAL}) {
    w->ui.screenState = screen;
    frame();
    int without = orange(666, 421, 799, 477);
    bool swapped = screen == SCR_MAIN || screen == SCR_TUNE;
    // The label text isn't read: a different count of orange pixels stands for a different label.
    EXPECT_EQ(withError[screen] != without, swapped) << "screen " << screen;
  }
}

TEST_F(ScreenBarTest, SevenErrorsShowTheSixNewestNewestLeftmost) {
  const int codes[] = {ERR_HIGH_SWR, ERR_PWR_IN, ERR_COMM, ERR_REMOTE_USB, ERR_AUDIO_MISSING, ERR_ZOL_MODE,
                       ERR_ZOL_EXTIO};
  w->ui.screenState = SCR_MAIN;
  AddErrore(w, codes[0]);
  frame();
  // One error: the rightmost tile, red-orange for an error.
  Rgb right = at(785, 400);  // right of the texts
  EXPECT_EQ(right.r, 255);
  EXPECT_EQ(right.g, 30);
  EXPECT_EQ(at(60, 375).r, 0) << "column 1 empty";
  // Starts at 1 because codes[0] is already in the list. After the seventh, the six tiles run from
  // codes[6] on the left to codes[1] on the right.
  for (int i = 1; i < 7; i++) AddErrore(w, codes[i]);
  frame();
  // The oldest (the red-orange HI SWR) is gone; PWR IN (an error) is
  // rightmost now, the warnings are orange.
  EXPECT_EQ(at(785, 400).g, 30);
  EXPECT_EQ(at(60, 375).g, 150) << "newest, a warning, leftmost";
  EXPECT_EQ(at(60, 375).r, 250);
}

}  // namespace

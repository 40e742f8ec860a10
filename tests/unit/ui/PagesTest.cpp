// The information pages: what each state lets them draw, the value texts
// of the menu pages, and the status page starting the transceiver link.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "StationTest.h"
#include "config/Banks.h"
#include "config/Setup.h"
#include "display/Fb.h"
#include "display/Text.h"
#include "state/Globals.h"
#include "system/Network.h"
#include "tuner/TuneProgress.h"
#include "ui/Menus.h"
#include "ui/Pages.h"
#include "ui/Screen.h"

namespace {

// Stands in for the starter of the link's thread: it counts the calls and starts nothing. The
// count outlives a single test, so the test using it sets it to 0 first.
int g_serialStarts = 0;
void countSerialStart(Works*) { g_serialStarts++; }

// Draws the pages into a frame buffer in memory and judges them by counting pixels of an exact
// colour in a rectangle, which tells whether a text is there and how far it reaches without
// comparing whole pictures. Texts that can be had as strings are checked as strings through
// value(). A change of a text colour or of a line's position breaks the counts, so both must
// change together.
class PagesTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    initSetup(w);
    // 800 by 480 pixels of 4 bytes each; the pixel offsets used in all the tests rest on this.
    fb = fbInitMemory(800, 480, 4);
    w->display.fb = fb;
    // The last argument is the font slot that the drawing code asks for, and the one before it is
    // the size. Slots 6 and 10 are loaded only by the tests that need them. A missing font file
    // ends SetUp at once, and the test body is then skipped.
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8), 0);
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22, 1), 0);
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24, 0), 0);
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24, 7), 0);
    ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21, 11), 0);
    InitTabAntenna(w, 0);
    w->config.bandCount = 11;
    InitMenuOrsa(w);
  }
  // Runs also when SetUp stopped early. The frame buffer and the fonts are released before the
  // base class takes down the station.
  void TearDown() override {
    fbClose(fb);
    TTFUnloadAll();
    StationTest::TearDown();
  }
  // Pixels of a colour in a rectangle of the frame drawn by DrawParameters.
  int count(int x0, int y0, int x1, int y1, int r, int g, int b) {
    int n = 0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) {
        // The bytes of a pixel lie in the order blue, green, red, so red is p[2]. Rows are
        // lineLength bytes apart.
        const uint8_t* p = fb->back + y * fb->lineLength + x * 4;
        if (p[2] == r && p[1] == g && p[0] == b) n++;
      }
    return n;
  }
  // Starts each drawing from the background, as pixels of the previous one would otherwise be
  // counted too. Rows 280 to 302 are those of the information strip.
  int stripCyan() {
    fbSetBack(fb);
    DrawParameters(w);
    return count(1, 280, 799, 302, 0, 200, 255);
  }
  std::string value(int page) {
    char text[64];
    LoadParameterMenu(w, text, sizeof text, page);
    return text;
  }
  FbContext* fb = nullptr;
};

// The strip must vanish in three separate states, each cleared before the next is set, so that one
// can't hide a failure of another.
TEST_F(PagesTest, TheInformationStripGivesWayToADeviceErrorAndTheFirmwareUpdate) {
  w->ui.screenState = SCR_MAIN;
  EXPECT_GT(stripCyan(), 0);
  w->core.openError = 1;
  EXPECT_EQ(stripCyan(), 0);
  w->core.openError = 0;
  w->sys.sysFlags = 0x04;
  EXPECT_EQ(stripCyan(), 0);
  EXPECT_GT(count(10, 380, 700, 405, 250, 250, 250), 0) << "the FW UPDATE line";
  w->sys.sysFlags = 0;
  w->ui.screenMode = MODE_STATUS;
  EXPECT_EQ(stripCyan(), 0) << "the status page has its own contents";
}

// The three frequencies are 27 MHz, 14.1 MHz and 100 Hz. The texts themselves aren't read:
// different texts leave different numbers of cyan pixels, so three unequal counts show three
// different contents.
TEST_F(PagesTest, TheBandBoxNamesTheBandOrNopa) {
  w->ui.screenState = SCR_MAIN;
  w->core.frequency = 27000000;
  int nopa = stripCyan();
  w->core.frequency = 14100000;
  int band = stripCyan();
  w->core.frequency = 100;
  int none = stripCyan();
  EXPECT_NE(nopa, band);
  EXPECT_NE(band, none);
  EXPECT_NE(nopa, none);
}

TEST_F(PagesTest, OperatorMessagesComeInTheirOrder) {
  // Each row sets two flags, and the loser of one row is the winner of the next: 0x01 beats 0x02,
  // 0x02 beats 0x04, and so on. Together the rows prove the whole order without trying every
  // combination. The last two depend on a running tune as well.
  struct Case {
    uint8_t flags;
    uint8_t tuning;
    const char* text;
  } cases[] = {
      {0x01 | 0x02, 0, "Entering second function..."},
      {0x02 | 0x04, 0, "ATU ByPass not saved!"},
      {0x04 | 0x10, 0, "Set to Local Mode: Remote not started. Verify connections."},
      {0x10 | 0x20, 0, "Locked operation."},
      {0x20 | 0x40, 0, "TUNE not Enabled."},
      {0x40 | 0x80, 0, "ByPass active."},
      {0x80, 1, "Waiting for Tune..."},
      {0x08, 1, "Press Tune Key to abort"},
  };
  for (const Case& c : cases) {
    w->ui.operatorMsgFlags = c.flags;
    w->tuner.tuneState = c.tuning;
    const char* m = OperatorMessage(w);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m, c.text);
  }
  // The abort hint needs a running tune, so its flag alone gives no message.
  w->ui.operatorMsgFlags = 0x08;
  w->tuner.tuneState = 0;
  EXPECT_EQ(OperatorMessage(w), nullptr);
}

// The failed save leaves a message that needs no flag in operatorMsgFlags. An ordinary message
// goes before it while its flag is up, and only a later save that succeeds removes it.
TEST_F(PagesTest, ASaveThatCouldNotRemountIsSaidUntilOneCan) {
  root.failCommand("mount", 32);
  EXPECT_NE(writeSetup(w), 0);
  ASSERT_NE(OperatorMessage(w), nullptr);
  EXPECT_STREQ(OperatorMessage(w), "Not saved: /opt/set stays read-only (mount error 32)");
  // The raw status of a command holds the exit code in its second byte, so 32 arrives as 32 * 256
  // = 8192 and must be shifted down before it is logged.
  EXPECT_NE(sys().find("can't mount rw /opt/set/ error 32"), std::string::npos) << "the exit code, not 8192";
  w->ui.operatorMsgFlags = MSG_LOCKED;
  EXPECT_STREQ(OperatorMessage(w), "Locked operation.");
  w->ui.operatorMsgFlags = 0;
  root.unfailCommand("mount");
  EXPECT_EQ(writeSetup(w), 0);
  EXPECT_EQ(OperatorMessage(w), nullptr);
}

TEST_F(PagesTest, ValueTextsOfThePages) {
  w->ui.screenState = SCR_MENU;
  EXPECT_EQ(value(PAGE_RX_FILTERS), " ") << "only the edit screen shows the choice";
  w->ui.screenState = SCR_EDIT;
  EXPECT_EQ(value(PAGE_RX_FILTERS), "Exit");
  TIME_LONG_PRESS = 0.5;
  EXPECT_EQ(value(PAGE_LONG_PRESS), "0.5sec");
  // The display is set to Fahrenheit here, so the Celsius text below proves that the alarm page
  // ignores the unit.
  w->amp.tempMode = 1;
  w->amp.maxTemperature = 70.0f;
  EXPECT_EQ(value(PAGE_P1_ALARM), "70.00\u00b0C") << "always Celsius";
  EXPECT_EQ(value(PAGE_TEMP_UNITS), "Fahrenheit");
  // The edit keys never reach this mode, but the page must still be able to name it.
  w->amp.FANmode = 2;
  EXPECT_EQ(value(PAGE_FAN_MODE), "DIG");
  uint8_t gw[4] = {192, 168, 1, 254};
  // Only the octets and the cursor are set. The text in Gateway has to be rebuilt from them by the
  // call.
  memcpy(Gateway_v, gw, 4);
  CntGateway = 2;
  char text[32];
  uint8_t octets[4];
  // Starts at a value no cursor has, so the 2 checked below must have been written by the call.
  int cursor = -1;
  LoadParameterMenu(w, text, sizeof text, PAGE_GATEWAY, octets, &cursor);
  EXPECT_STREQ(text, "192.168.1.254");
  EXPECT_STREQ(Gateway, "192.168.1.254") << "rebuilt from the octets";
  EXPECT_EQ(cursor, 2);
  w->remote.passphrase.set("Axyz123");
  EXPECT_EQ(value(PAGE_PASSWORD), "Axyz123");
}

// The x range of the pixels of a colour in the selected line's value (right of the item label).
std::pair<int, int> span(FbContext* fb, int r, int g, int b) {
  // If no pixel matches, lo stays above hi. The caller checks for this before it compares
  // positions.
  int lo = 800, hi = -1;
  for (int y = 312; y <= 340; y++)
    for (int x = 560; x < 800; x++) {
      const uint8_t* p = fb->back + y * fb->lineLength + x * 4;
      if (p[2] == r && p[1] == g && p[0] == b) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  return {lo, hi};
}

// The edited octet is told from the others only by its colour, so the test compares how far the
// white and the orange pixels reach. With the cursor on octet 2, the 1, orange must appear on both
// sides of the white.
TEST_F(PagesTest, TheOctetUnderTheCursorIsWhiteBetweenOrangeOnes) {
  uint8_t gw[4] = {192, 168, 1, 254};
  memcpy(Gateway_v, gw, 4);
  w->ui.screenState = SCR_EDIT;
  w->ui.menuPage = PAGE_GATEWAY;
  CntGateway = 2;
  fbSetBack(fb);
  DrawParameters(w);
  auto white = span(fb, 250, 250, 250);
  auto orange = span(fb, 250, 150, 0);
  ASSERT_GE(white.second, white.first);
  EXPECT_LT(orange.first, white.first) << "\"192.168.\" before it";
  EXPECT_GT(orange.second, white.second) << "\".254\" after it";
  // Now the last octet is white, so all the orange has to end before it begins.
  CntGateway = 3;
  // Without a clean background the colours of the first drawing would still be there.
  fbSetBack(fb);
  DrawParameters(w);
  white = span(fb, 250, 250, 250);
  orange = span(fb, 250, 150, 0);
  EXPECT_LT(orange.first, white.first);
  EXPECT_LT(orange.second, white.first) << "nothing after the last octet but a space";
}

TEST_F(PagesTest, OpeningTheStatusPageStartsTheTransceiverLink) {
  g_serialStarts = 0;
  w->starters.StartThreadZOL = countSerialStart;
  w->setup->serialLinkEnable = '0';
  // The link's flag is '0' here too, so it is the closed page alone that keeps the link from
  // starting.
  ViewStatusInfo(w, nullptr);
  EXPECT_EQ(g_serialStarts, 0) << "not while the page is closed";
  w->ui.screenMode = MODE_STATUS;
  w->ui.screenState = SCR_STATUS;
  TrxParams params{};
  ViewStatusInfo(w, &params);
  EXPECT_EQ(g_serialStarts, 1);
  EXPECT_EQ(w->setup->serialLinkEnable.load(), '1');
  // The first call raised the flag to '1', and that is what keeps this one from starting the link
  // again, although the page is drawn over and over.
  ViewStatusInfo(w, &params);
  EXPECT_EQ(g_serialStarts, 1) << "once";
}

}  // namespace

// The text is drawn and not returned, so its length is measured by the rightmost white pixel:
// first with the code alone, then with a message, which must make the line clearly longer.
TEST_F(PagesTest, AFailedUpdateShowsItsCodeAndWhatTheScriptSaid) {
  w->ui.screenState = SCR_MENU;
  w->ui.operatorMsgFlags = MSG_UPDATE;
  w->sys.updateState = 1;
  w->ui.updateResult = 7;
  // The rightmost white pixel of the update line.
  auto lineEnd = [&] {
    fbSetBack(fb);
    DrawParameters(w);
    // Stays -1 when the line isn't drawn at all, which the check on codeOnly catches.
    int hi = -1;
    for (int y = 380; y <= 412; y++)
      for (int x = 0; x < 800; x++) {
        const uint8_t* p = fb->back + y * fb->lineLength + x * 4;
        if (p[2] == 250 && p[1] == 250 && p[0] == 250) hi = std::max(hi, x);
      }
    return hi;
  };
  w->sys.updateMessage.set("0");  // an update that printed nothing before its error line
  int codeOnly = lineEnd();
  ASSERT_GT(codeOnly, 0);
  w->sys.updateMessage.set("Server not reachable\n");
  EXPECT_GT(lineEnd(), codeOnly + 100) << "the script's message after the code";
}

TEST_F(PagesTest, TheStatusPageShowsTheCertificatesFingerprintWhenThePortHasOne) {
  // The fingerprint line uses the small font of slot 6, which SetUp doesn't load.
  ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 6), 0);
  w->ui.screenMode = MODE_STATUS;
  w->ui.screenState = SCR_STATUS;
  TrxParams params{};
  auto drawn = [&] {
    fbSetBack(fb);
    ViewStatusInfo(w, &params);
    // This line is pure white, 255, while other texts of these pages use 250, so they don't add to
    // the count.
    return count(0, 363, 799, 381, 255, 255, 255);
  };
  EXPECT_EQ(drawn(), 0) << "no line without TLS";
  const std::string fp =
      "C4:BD:32:4C:62:9D:13:27:22:58:31:1B:46:E4:61:09:00:EF:E9:85:0E:6A:20:A6:7B:2F:B7:63:63:D1:BC:FB";
  w->remote.certFingerprint.set(fp);
  EXPECT_GT(drawn(), 100);
  // Every digit, in the order the browser shows them, and the whole line on
  // the panel's width.
  std::string line = CertificateLine(fp);
  // A SHA-256 fingerprint has 32 bytes. The colons go and the bytes are joined in pairs, giving 16
  // groups of four digits: with the prefix of 12 characters, 12 + 64 + 15 = 91 in all.
  EXPECT_EQ(line, "TLS SHA-256 C4BD 324C 629D 1327 2258 311B 46E4 6109 00EF E985 0E6A 20A6 7B2F B763 63D1 BCFB");
  // The line starts 5 pixels from the left edge, so that margin counts towards the width.
  EXPECT_LT(5 + getStringSpace(6, line.c_str()), 800);
}

// A running tune's row under the temperature strip: drawn while the tune
// runs, each text inside its box, the operator message left of it; gone
// from the screen (not only from the back buffer) when the tune ends.
TEST_F(PagesTest, TheTuneProgressRowShowsWhileATuneRunsAndGoesAtItsEnd) {
  ASSERT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18, 10), 0);
  const int top = 338, bottom = 363;
  // The left and right edges of the four boxes, both included; the first holds the search's name,
  // the others its values. The frame check asks for more than twice the difference: 188 grey
  // pixels for the first box, where two full lines of 95 already make 190.
  const int edges[][2] = {{252, 346}, {351, 421}, {426, 609}, {614, 799}};
  auto frame = [&] {
    // The frame goes all the way to the screen memory here, because the test is also about what
    // stays visible after the tune has ended.
    fbSetBack(fb);
    DrawParameters(w);
    fbRealize(fb);
  };
  auto onScreen = [&](int x0, int x1, int r, int g, int b) {
    int n = 0;
    for (int y = top; y <= bottom; y++)
      for (int x = x0; x <= x1; x++) {
        // Reads the screen memory and not the back buffer that count() reads.
        const uint8_t* p = fb->screen + y * fb->lineLength + x * 4;
        n += p[2] == r && p[1] == g && p[0] == b;
      }
    return n;
  };
  w->ui.screenState = SCR_TUNE;
  struct {
    const char* name;
    char procedure;
    int samples;
    float swr, best;
    int l, c, mode;
  } cases[] = {
      {"wide, under way", 'W', 41, 6.6f, 4.12f, 0, 93, 1},
      // The widest texts each box may hold.
      {"complete, wide numbers", 'C', 9999, 100.0f, 99.98f, 511, 511, 2},
      {"complete, wide numbers below a trip", 'C', 9999, 9.99f, 8.88f, 511, 511, 2},
      {"complete, two digits", 'C', 9999, 55.55f, 44.44f, 511, 511, 2},
      {"fine, nothing measured yet", 'F', 0, 0.0f, 0.0f, 255, 300, 3},
      {"wide, bypass", 'W', 7, 3.33f, 2.22f, 488, 488, 3},
      {"model, under way", 'M', 12, 1.34f, 1.02f, 64, 101, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The progress row depends on a running tune, so the state is set again for each case.
    w->tuner.tuneState = 1;
    w->tuner.progressProcedure = static_cast<uint8_t>(k.procedure);
    w->tuner.progressSamples = k.samples;
    w->tuner.progressSwr = k.swr;
    w->tuner.progressBest = k.best;
    w->tuner.progressL = k.l;
    w->tuner.progressC = k.c;
    w->tuner.progressMode = static_cast<uint8_t>(k.mode);
    frame();
    // The progress names the search, each its own.
    EXPECT_EQ(ReadTuneProgress(w).procedure, k.procedure);
    EXPECT_STREQ(TuneProgressName(k.procedure),
                 k.procedure == 'M' ? "Model" : k.procedure == 'W' ? "Wide" : k.procedure == 'F' ? "Fine" : "Complete");
    // The boxes' frames, the search's name in orange, the values in cyan.
    for (const auto& e : edges) EXPECT_GT(onScreen(e[0], e[1], 200, 200, 200), 2 * (e[1] - e[0]));
    EXPECT_GT(onScreen(edges[0][0], edges[0][1], 250, 150, 0), 20);
    for (int b = 1; b < 4; b++) {
      EXPECT_GT(onScreen(edges[b][0], edges[b][1], 0, 200, 255), 20) << "box " << b;
      // No text runs over a box's sides.
      EXPECT_EQ(onScreen(edges[b][1] - 1, edges[b][1], 0, 200, 255), 0) << "box " << b;
    }
    EXPECT_EQ(onScreen(edges[0][1] - 1, edges[0][1], 250, 150, 0), 0);
    // The operator message keeps its place, clear of the row.
    EXPECT_EQ(count(edges[0][0], 335, 799, 365, 250, 250, 250), 0);
    // White belongs to the operator message alone: none may appear over the row, and some must
    // appear to its left.
    EXPECT_GT(count(5, 330, edges[0][0] - 1, 356, 250, 250, 250), 20);
    // Both messages begin at x 5 and must end before the first box at 252. The widths are measured
    // directly because only one of the two is drawn in these cases.
    EXPECT_LT(getStringSpace(8, "Press Tune Key to abort") + 5, edges[0][0]);
    EXPECT_LT(getStringSpace(8, "Waiting for Tune...") + 5, edges[0][0]);
  }
  // The tune ends: the next frame shows the background there.
  w->tuner.tuneState = 0;
  frame();
  int left = 0;
  for (int y = top; y <= bottom; y++)
    for (int x = edges[0][0]; x <= 799; x++) {
      const uint8_t* s = fb->screen + y * fb->lineLength + x * 4;
      const uint8_t* g = fb->background + y * fb->lineLength + x * 4;
      // Compares the three colour bytes with the background picture and leaves out the fourth. A
      // single differing pixel means that part of the row was left on the screen.
      left += s[0] != g[0] || s[1] != g[1] || s[2] != g[2];
    }
  EXPECT_EQ(left, 0);
}

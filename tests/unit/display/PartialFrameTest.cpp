// Partial frames: whatever is drawn, and in whatever order frames are begun
// and shown, the back buffer and the screen hold exactly what whole-frame
// copies put there. Each test runs the same steps on a context with partial
// frames and on one copying whole frames, and compares after every step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DisplayFixture.h"
#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "config/Banks.h"
#include "config/Setup.h"
#include "core/Supervisor.h"
#include "display/Fb.h"
#include "display/Graph.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "display/Text.h"
#include "platform/Clock.h"
#include "state/Defaults.h"
#include "state/ErrorCodes.h"
#include "state/Works.h"
#include "ui/KeptLayers.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/Screen.h"
#include "ui/WorkImage.h"

using displaytest::MemoryFb;

namespace {

// Where two buffers differ first, for the message.
std::string difference(const uint8_t* a, const uint8_t* b, const FbContext* fb) {
  // The length is taken from fb alone, so both buffers must hold at least fb->size bytes. An empty
  // result means that no byte differs.
  for (int32_t i = 0; i < fb->size; i++)
    if (a[i] != b[i]) {
      // Turns the byte offset into a pixel number, then into a column and a line. This fits
      // buffers whose lines carry no padding: at 800 pixels of 4 bytes, byte 320008 is pixel
      // 80002, reported as x 2 y 100.
      int px = i / fb->bytesPerPixel;
      return "x " + std::to_string(px % fb->width) + " y " + std::to_string(px / fb->width);
    }
  return "";
}

// Returns in the first 700 ms of a second of the wall clock.
void waitForEarlyInASecond() {
  // The clock is read again after each sleep, because nanosleep may return early when a signal
  // arrives.
  for (;;) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec < 700000000) return;
    // Sleeps what is left of the current second. At .850 s that is 150000000 ns; the early return
    // above keeps the value at 300000000 or less, which is a valid tv_nsec.
    struct timespec rest {0, 1000000000 - now.tv_nsec};
    nanosleep(&rest, nullptr);
  }
}

// Both contexts' back buffers and screens agree.
void expectSame(const FbContext* partial, const FbContext* whole, const std::string& step) {
  // Comparing against an empty string makes a failure print the first differing pixel. The checks
  // are non-fatal, so the screen is still compared when the back buffer already differs, and later
  // steps still run.
  EXPECT_EQ(difference(partial->back, whole->back, partial), "") << "back buffer after " << step;
  EXPECT_EQ(difference(partial->screen, whole->screen, partial), "") << "screen after " << step;
}

// Holds two contexts of equal size that take the same drawing: one shows partial frames, the other
// copies whole frames and serves as the reference. Tests either pass a step to both(), or drive
// the contexts themselves and call expectSame().
class PartialFrames : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    char cwd[4096];
    // If the directory can't be read, oldDir stays empty and TearDown leaves the working directory
    // as it is.
    if (getcwd(cwd, sizeof cwd) != nullptr) oldDir = cwd;
    // The working directory belongs to the whole process, so TearDown has to put it back. Pictures
    // are loaded by bare names from here: noise.png, written into this directory by a later test,
    // is loaded as "noise".
    ASSERT_EQ(chdir(root.path("opt/hfamp").c_str()), 0);
    displaytest::loadPanelFonts();
    whole->partialFrames = false;
    // A periodic whole show would paint over a region that the partial frames missed, and so hide
    // the very difference these tests look for.
    for (FbContext* fb : {partial.fb, whole.fb}) fb->wholeShowEvery = 0;
  }
  void TearDown() override {
    TTFUnloadAll();
    // Leaves the test's directory before the base class tears down. ADD_FAILURE doesn't return, so
    // the base class's TearDown still runs when going back fails.
    if (!oldDir.empty() && chdir(oldDir.c_str()) != 0) ADD_FAILURE() << "chdir back";
    StationTest::TearDown();
  }

  // A step on both contexts, then the comparison.
  void both(const std::string& what, const std::function<void(FbContext*)>& step) {
    // The step runs twice, first on the partial context and then on the whole one, with the same
    // Works record. It must therefore set what it needs itself and draw the same both times.
    for (FbContext* fb : {partial.fb, whole.fb}) {
      // Calls such as DrawRect and getPng are given the Works record, not a context, so the record
      // must point at the context whose turn it is.
      w->display.fb = fb;
      step(fb);
    }
    expectSame(partial, whole, what);
  }

  // One line is 800 * 4 = 3200 bytes, the number the tests use to address lines directly. The two
  // contexts must keep the same size, as they are compared byte by byte.
  MemoryFb partial{800, 480, 4};
  MemoryFb whole{800, 480, 4};
  std::string oldDir;
};

}  // namespace

// The steps form one sequence on the same two contexts, not separate cases. What a step leaves in
// the back buffer, the background and the screen is the starting point of the next, so changing
// their order changes what is tested.
TEST_F(PartialFrames, EveryDrawingOperationAndOrderOfFrames) {
  auto frame = [](const std::function<void(FbContext*)>& draw) {
    // Captures draw by value: the returned function is stored in the table and runs after the
    // reference parameter is gone.
    return [draw](FbContext* fb) {
      fbSetBack(fb);
      draw(fb);
      fbRealize(fb);
    };
  };
  // A lambda can't capture the member w by name without capturing this, so the steps capture a
  // local copy of the pointer.
  Works* works = w;
  both("the first picture", [works](FbContext* fb) {
    works->display.imageName.set("img1");
    // ASSERT_EQ returns from the lambda alone, so a failed load skips the rest of this step while
    // the test goes on.
    ASSERT_EQ(getPng(works, 1), 0);
    fbSetBack(fb);
    fbRealize(fb);
  });
  const struct {
    const char* what;
    std::function<void(FbContext*)> step;
  } steps[] = {
      {"a needle and a text", frame([](FbContext* fb) {
         DrawLine(210, 260, 90, 120, 255, 0, 0, fb);
         putString(8, 155, 160, "FORWARD", 0, 0, 0, fb);
       })},
      {"another needle (the last one goes)", frame([](FbContext* fb) { DrawLine(210, 260, 330, 110, 255, 0, 0, fb); })},
      {"nothing drawn", frame([](FbContext*) {})},
      {"lines past the sides and the ends of the buffer", frame([](FbContext* fb) {
         DrawHorizontalLine(780, 100, 830, 0, 255, 0, fb);
         DrawFilledRect(770, 150, 840, 160, 0, 128, 255, fb);
         DrawFilledRect(-40, 470, 20, 490, 255, 0, 128, fb);
         DrawHorizontalLine(-30, 200, 10, 0, 0, 255, fb);
         DrawLine(-50, 300, 850, 310, 255, 255, 0, fb);
         DrawLine(790, 470, 820, 490, 255, 255, 255, fb);
         DrawLine(5, -5, 30, 10, 255, 255, 255, fb);
       })},
      {"text past the sides and the ends", frame([](FbContext* fb) {
         putString(9, -25, 240, "Wg°à", 255, 255, 255, fb);
         putString(9, 760, 250, "Wg°à", 250, 150, 0, fb);
         putString(9, 300, 6, "Wg°à", 0, 0, 0, fb);
         putString(9, 300, 490, "Wg°à", 0, 0, 0, fb);
       })},
      {"a rectangle", frame([works](FbContext*) { DrawRect(works, 100, 300, 700, 420, 180, 180, 180); })},
      {"drawing shown twice without a new frame", [](FbContext* fb) {
         fbSetBack(fb);
         DrawLine(0, 0, 799, 479, 255, 0, 0, fb);
         fbRealize(fb);
         // Drawn after the first show without a new fbSetBack, so the diagonal is still in the
         // back buffer. The second show must add the text and keep the line.
         putString(8, 400, 200, "menu", 255, 255, 255, fb);
         fbRealize(fb);
       }},
      {"two frames begun before one is shown", [](FbContext* fb) {
         fbSetBack(fb);
         putString(8, 100, 100, "one", 255, 255, 255, fb);
         // "one" was drawn but never shown. This second start must still wipe it from the back
         // buffer, so damage can't be tracked from shown frames alone.
         fbSetBack(fb);
         putString(8, 500, 100, "two", 255, 255, 255, fb);
         fbRealize(fb);
       }},
      {"a picture straight onto the screen", [works](FbContext*) {
         works->display.imageName.set("img3");
         // The picture goes to the screen and bypasses the back buffer. The next frame draws just
         // a short text, yet must replace the picture everywhere, as a whole copy would.
         ASSERT_EQ(getPng(works, 0), 0);
       }},
      {"the frame after it", frame([](FbContext* fb) { putString(8, 580, 180, "1.5", 0, 0, 0, fb); })},
      {"a new background half-way through a frame", [works](FbContext* fb) {
         fbSetBack(fb);
         putString(8, 100, 400, "gone", 255, 255, 255, fb);
         works->display.imageName.set("m5a");
         // The background changes while the back buffer still holds the old picture and "gone".
         // The following fbSetBack must bring in the whole new picture, not just the area of that
         // text.
         ASSERT_EQ(getPng(works, 1), 0);
         fbSetBack(fb);
         putString(8, 100, 440, "kept", 255, 255, 255, fb);
         fbRealize(fb);
       }},
      {"drawing by hand, then fbInvalidate", [](FbContext* fb) {
         fbSetBack(fb);
         memset(fb->back + 3200 * 240, 0x7f, 3200 * 10);
         memset(fb->background + 3200 * 5, 0x33, 3200);
         fbInvalidate(fb);
         fbRealize(fb);
       }},
      {"the frame after the hand drawing", frame([](FbContext* fb) { putString(6, 700, 17, "12:00:01", 255, 255, 255, fb); })},
      {"a closing frame", frame([](FbContext*) {})},
  };
  for (const auto& s : steps) both(s.what, s.step);
}

// Something else writing the panel's memory (the board's console) is
// painted over by a whole show at the latest every wholeShowEvery frames.
TEST_F(PartialFrames, AWholeShowRepairsTheScreenNowAndThen) {
  partial->wholeShowEvery = 5;
  memset(partial->background, 0x20, static_cast<size_t>(partial->size));
  // The memset above bypasses the drawing functions, so the context has to be told that everything
  // changed before the first frame can be complete.
  fbInvalidate(partial);
  fbSetBack(partial);
  fbRealize(partial);
  memset(partial->screen + 3200 * 100, 0xff, 3200);
  int frames = 0;
  // Stops at the first frame that brings the background's 0x20 back. The limit of 10 ends the loop
  // if no whole show ever comes.
  while (partial->screen[3200 * 100] != 0x20 && frames < 10) {
    fbSetBack(partial);
    putString(8, 100, 300, "FORWARD", 0, 0, 0, partial);
    fbRealize(partial);
    frames++;
  }
  // Frames 1 to 4 leave the 0xff in place and the fifth repairs it. The whole show before the loop
  // is not counted.
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(difference(partial->screen, partial->back, partial), "");
}

// The supervisor's cycles with partial frames against whole frames: two
// stations driven alike, their screens compared after every frame.
TEST_F(PartialFrames, SupervisorCyclesShowWhatWholeFramesShow) {
  // A supervisor step changes the station's own state, so running it twice on one station would
  // not give two equal frames. Each context gets its own station and its own SupervisorContext,
  // which lasts for the whole script.
  std::unique_ptr<Station> otherStation = makeStation();
  Works* const stations[2] = {w, &otherStation->works};
  FbContext* const screens[2] = {partial.fb, whole.fb};
  SupervisorContext contexts[2];
  for (int i = 0; i < 2; i++) {
    Works* s = stations[i];
    s->display.fb = screens[i];
    s->trx.modeWorkIdx = 0;
    // Starts both stations with a key just pressed; the script later moves this time back by 120
    // seconds to bring on the screen saver.
    s->ui.lastKeyTime = wallTime();
    s->sys.lanCheckTime = wallTime();
    s->sys.lanText.set("LAN 192.168.1.20");
    s->display.enablePwrPeak = 1;
    s->core.viewType = 1;
    s->amp.measuredFrequency = 14070000;
    SetWorkImg(s);
    // Stores a bell curve as the bit patterns of floats: -65 at entry 300, about -84 at entry 320
    // and close to -95 far away. Both stations must get identical values, or their plots would
    // differ by right.
    for (int b = 0; b < SPECTRUM_ENTRIES; b++)
      otherStation->spectrumLines[1][b] = station->spectrumLines[1][b] =
          std::bit_cast<uint32_t>(static_cast<float>(-95 + 30 * std::exp(-std::pow((b - 300) / 20.0, 2))));
  }

  // What changes before each cycle, on both stations alike.
  using Change = std::function<void(Works*, Station*)>;
  auto power = [](float fwd, float refl, float swr) -> Change {
    return [=](Works* s, Station*) {
      s->amp.powerFwd = fwd;
      s->amp.powerPeakRaw = fwd;
      s->amp.powerRefl = refl;
      // The input power is derived from the reflected power to move a further meter without
      // another parameter: power(35, 2, 1.5f) gives 1.
      s->amp.powerIn = refl / 2;
      s->amp.swr = swr;
    };
  };
  auto view = [](int v) -> Change {
    return [=](Works* s, Station*) {
      s->core.viewType = v;
      // A new view needs another working picture, so the redraw is requested together with the
      // view number.
      s->core.redrawWorkImage = 1;
    };
  };
  auto nothing = [](Works*, Station*) {};
  // Changes add up from entry to entry: a unit name, a failure text or a page stays until a later
  // entry replaces it. Moving an entry changes the state of those after it.
  const std::vector<std::pair<const char*, Change>> script = {
      {"steady", nothing},
      {"power rises", power(10, 0.5f, 1.2f)},
      {"more power", power(35, 2, 1.5f)},
      {"peak held", power(20, 1, 1.4f)},
      {"unit name", [](Works* s, Station*) { s->sys.unitName.set("Velmar HF-1K"); }},
      {"network text", [](Works* s, Station*) { s->sys.lanText.set("LAN 10.0.0.7  Link 100M"); }},
      {"new frequency", [](Works* s, Station*) { s->amp.measuredFrequency = 7100000; }},
      {"SWR page", view(2)},
      {"SWR high", power(50, 12, 2.5f)},
      {"SWR fault", power(55, 30, 100)},
      {"unit name gone", [](Works* s, Station*) { s->sys.unitName.set(""); }},
      {"start-up failure text", [](Works* s, Station*) {
         s->core.openErrorText.set("/dev/ttyAMA0");
         s->core.openError = 2;
       }},
      {"failure text stays", power(5, 0, 1.1f)},
      {"failure answered", [](Works* s, Station*) { s->core.openError = -1; }},
      {"input power page", view(3)},
      {"power units dBm", [](Works* s, Station*) { s->display.powerUnits = 1; }},
      {"plot page, its line just stored",
       [view](Works* s, Station* st) {
         view(4)(s, st);
         s->trx.displayLineMs = monoMs();
       }},
      {"spectrum moves", [](Works* s, Station* st) {
         // Runs once for each station and writes that station's own lines. The peak moves to entry
         // 500 and rises to -40, so the old curve has to vanish as well as the new one appear.
         for (int b = 0; b < SPECTRUM_ENTRIES; b++)
           st->spectrumLines[1][b] =
               std::bit_cast<uint32_t>(static_cast<float>(-90 + 50 * std::exp(-std::pow((b - 500) / 40.0, 2))));
         s->trx.displayLineMs = monoMs();
       }},
      {"half-span plot",
       [view](Works* s, Station* st) {
         view(5)(s, st);
         s->trx.displayLineMs = monoMs();
       }},
      {"overlay hides the status line", [](Works* s, Station*) { s->ui.screenMode = 1; }},
      {"overlay gone", [](Works* s, Station*) { s->ui.screenMode = 0; }},
      {"reflected page", view(1)},
      {"screen saver", [](Works* s, Station*) {
         s->ui.saveScreenIdx = 5;
         // The last key now lies two minutes back, which makes the saver due at this step.
         s->ui.lastKeyTime = wallTime() - 120;
         s->sys.unitName.set("Velmar HF-1K");
       }},
      {"screen saver stays", nothing},
      {"transmitting wakes it, transmit view", [](Works* s, Station*) {
         s->core.viewTX = 2;
         s->amp.statusFlags[1] = 0x01;
         s->amp.powerFwd = 45;
       }},
      {"transmitting", power(48, 1, 1.3f)},
      {"back in reception", [](Works* s, Station*) { s->amp.statusFlags[1] = 0x00; }},
      {"steady again", power(0, 0, 0)},
      {"steady once more", nothing},
  };

  int compared = 0, partialShows = 0;
  for (const auto& [what, change] : script) {
    // Both stations' cycles within one second of the clock where it can be
    // had, so that their status lines show the same time.
    waitForEarlyInASecond();
    for (int i = 0; i < 2; i++) {
      change(stations[i], i == 0 ? station.get() : otherStation.get());
      SupervisorStep(stations[i], contexts[i]);
      // Has to be read between the step, which draws, and fbRealize, which shows: at this point
      // the damage still tells whether the coming show covers the whole screen.
      if (i == 0 && !partial->screenDamage.all) partialShows++;
      fbRealize(screens[i]);
      // Both stations' timers advance by the same fixed 40, not by measured time, so they can't
      // drift apart.
      SupervisorTimers(stations[i], 40);
      // Empties the command queue by moving its head to its tail, so commands from one cycle don't
      // pile up into the next.
      stations[i]->amp.cmdQueueHead = stations[i]->amp.cmdQueueTail.load();
    }
    // The clock's second may turn between the two stations' cycles; that
    // frame's status lines then differ by right.
    if (stations[0]->sys.dateTimeText.str() != stations[1]->sys.dateTimeText.str()) continue;
    // A skipped frame was still drawn and shown on both contexts, so an error it leaves behind can
    // still be caught by the next comparison.
    compared++;
    expectSame(partial, whole, what);
  }
  // Guards against passing because too many comparisons were skipped: of the 29 entries at least
  // 14 must have been compared.
  EXPECT_GE(compared, static_cast<int>(script.size()) / 2);
  // Only page changes, the saver's start and its end show whole frames.
  EXPECT_GE(partialShows, static_cast<int>(script.size()) / 2);
}

// The top line, the button bar and the information strips kept in the
// background between their changes against drawing them on every frame
// with whole copies:
// every screen's bar, every state its labels show, the error keys and
// tiles, what the strips show and the pages that hide them, and what
// happens around them (new pictures, reloaded fonts, drawing over them,
// frames without them), compared after every frame.
TEST_F(PartialFrames, KeptLayersShowWhatDrawingThemEveryFrameShows) {
  const char* bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  ASSERT_EQ(TTFLoad(bold, 24, 0), 0);
  ASSERT_EQ(TTFLoad(displaytest::DEJAVU, 22, 1), 0);
  ASSERT_EQ(TTFLoad(displaytest::DEJAVU, 18, 10), 0);
  initSetup(w);
  InitTabAntenna(w, 0);
  InitMenuOrsa(w);
  w->alarms.startupMute = 0;
  w->core.viewType = 1;
  w->trx.modeWorkIdx = 1;
  // Each context has its own background, so the working picture is loaded once for each.
  for (FbContext* fb : {partial.fb, whole.fb}) {
    w->display.fb = fb;
    SetWorkImg(w);
  }

  // A picture whose lines are no runs of one colour.
  {
    std::vector<std::vector<uint8_t>> rows(480, std::vector<uint8_t>(800 * 4));
    // A fixed seed gives the same noise on every run.
    uint32_t v = 12345;
    for (auto& row : rows)
      for (size_t i = 0; i < row.size(); i++) {
        // A linear congruential generator in unsigned arithmetic, which wraps at 2^32 by
        // definition. The pixel takes the top byte because the low bits of such a generator repeat
        // after short periods. Every fourth byte is 255, an opaque alpha.
        v = v * 1103515245u + 12345u;
        row[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(v >> 24);
      }
    displaytest::writePng(root.path("opt/hfamp/noise.png"), 800, 480, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows);
  }

  // A supervisor frame: the top line, the bar, then the meters over the picture.
  auto supervisorFrame = [this](FbContext* fb) {
    fbSetBack(fb);
    // With false the top line shows just the unit's name, as under the status overlay.
    DrawTopLine(w, w->ui.screenMode.load() != MODE_STATUS);
    TrxParams params{};
    LoadButtons(w, &params);
    // The meters belong to the views below 4 and are left out while an overlay is up. They come
    // after the bar and the top line, so they are drawn over whatever those put down.
    if (w->ui.screenMode.load() == 0 && w->core.viewType.load() < 4) DrawMeters(w);
    fbRealize(fb);
  };
  using Step = std::function<void(FbContext*)>;
  struct Case {
    std::string what;
    // Once, on the record both contexts share; then the frame on each.
    std::function<void()> change;
    Step frame;
  };
  // Captures the screen number by value, since the returned function runs long after this call has
  // ended.
  auto on = [this](int screen) { return [this, screen] { w->ui.screenState = screen; }; };
  Works* const works = w;
  std::vector<Case> cases = {
      {"main screen", on(SCR_MAIN), supervisorFrame},
      {"steady", [] {}, supervisorFrame},
      {"the top line: network and clock", [works] {
         // Texts are set by hand, not taken from the clock, so both contexts draw the same second.
         works->sys.lanText.set("LAN 192.168.1.20");
         works->sys.dateTimeText.set("2026-12-18 21:07:45");
       }, supervisorFrame},
      {"the next second", [works] { works->sys.dateTimeText.set("2026-12-18 21:07:46"); }, supervisorFrame},
      {"the unit's name", [works] { works->sys.unitName.set("Velmar HF-1K"); }, supervisorFrame},
      {"a software update", [works] { works->sys.updateState = 1; }, supervisorFrame},
      {"and over", [works] { works->sys.updateState = 0; }, supervisorFrame},
      {"antenna 2", [works] { works->amp.antenna = 1; }, supervisorFrame},
      {"attenuator 3 dB", [works] { works->amp.attenuator = 2; }, supervisorFrame},
      {"stand-by", [works] { works->amp.ampBypass = 1; }, supervisorFrame},
      {"out of stand-by", [works] { works->amp.ampBypass = 0; }, supervisorFrame},
      {"bank 7", [works] { works->config.numBanco = 7; }, supervisorFrame},
      {"the strips: warmer", [works] {
         works->amp.tempPA = 47.5f;
         works->sys.cpuTemp = 51.0f;
       }, supervisorFrame},
      {"the strips: 27 MHz", [works] { works->core.frequency = 27100000; }, supervisorFrame},
      {"the strips: 14 MHz", [works] { works->core.frequency = 14100000; }, supervisorFrame},
      {"the strips: remote", [works] { works->ui.remoteMode = 1; }, supervisorFrame},
      {"the strips: the second-function message under them", [works] { works->ui.operatorMsgFlags = 0x01; },
       supervisorFrame},
      {"the message gone", [works] { works->ui.operatorMsgFlags = 0; }, supervisorFrame},
      {"the status overlay hides the strips", [works] { works->ui.screenMode = MODE_STATUS; }, supervisorFrame},
      {"overlay closed", [works] { works->ui.screenMode = 0; }, supervisorFrame},
      {"firmware update armed", [works] { works->sys.sysFlags = 0x04; }, supervisorFrame},
      {"and done", [works] { works->sys.sysFlags = 0; }, supervisorFrame},
      {"view 2", [works] { works->core.viewType = 2; }, [works, supervisorFrame](FbContext* fb) {
         // Loading the picture belongs in the frame, not in the change: the change runs once,
         // while both contexts' backgrounds need the new picture.
         SetWorkImg(works);
         supervisorFrame(fb);
       }},
      {"an error: RESET and its tile", [works] { AddErrore(works, ERR_HIGH_SWR); }, supervisorFrame},
      {"seven errors, six tiles", [works] {
         // With ERR_HIGH_SWR from the case before, these six codes make seven errors, one more
         // than there are tiles.
         for (int code : {ERR_PWR_IN, ERR_COMM, ERR_REMOTE_USB, ERR_AUDIO_MISSING, ERR_ZOL_MODE, ERR_ZOL_EXTIO})
           AddErrore(works, code);
       }, supervisorFrame},
      {"tune screen with errors", on(SCR_TUNE), supervisorFrame},
      {"errors cleared", [works] {
         for (int code = 0; code < ERROR_CODES; code++) DeleteErrore(works, code);
       }, supervisorFrame},
      {"no tuner installed", [works] { works->tuner.tuneEnabled = 0x80; }, supervisorFrame},
      {"tuner bypassed", [works] {
         works->tuner.tuneEnabled = 0;
         works->tuner.tunerBypass = 1;
       }, supervisorFrame},
      {"the band logic's text on the ATU key", [works] { LabelByPassOrsa(works, "On"); }, supervisorFrame},
      {"a fine tune runs", [works] {
         works->tuner.tuneFineRequest = 1;
         works->tuner.tuneState = 1;
       }, supervisorFrame},
      {"and ends", [works] { works->tuner.tuneState = 0; }, supervisorFrame},
      {"a complete tune runs", [works] {
         works->tuner.tuneFineRequest = 0;
         works->tuner.tuneState = 1;
       }, supervisorFrame},
      {"manual tuning", [works] {
         // The record carries over between cases, so the running tune has to be ended here before
         // the manual screen is set up.
         works->tuner.tuneState = 0;
         works->ui.screenState = SCR_MANUAL;
         works->tuner.tuneL = 17;
         works->tuner.tuneC = 203;
         works->tuner.tuneWord = 0x00400000;
       }, supervisorFrame},
      {"other network", [works] { works->tuner.tuneWord = 0x00800000; }, supervisorFrame},
      {"menu", [works] {
         works->ui.screenState = SCR_MENU;
         works->ui.menuPage = PAGE_LONG_PRESS;
       }, supervisorFrame},
      {"a locked item blanks ENTER", [works] { works->ui.menuPage = PAGE_PASSWORD; }, supervisorFrame},
      {"editing a number", [works] {
         works->ui.screenState = SCR_EDIT;
         works->ui.menuPage = PAGE_MAX_BANKS;
       }, supervisorFrame},
      {"editing an address shows the arrows", [works] { works->ui.menuPage = PAGE_IP; }, supervisorFrame},
      {"memory table", [works] {
         works->ui.screenState = SCR_MEM_TABLE;
         works->trx.modeWorkIdx = 2;
       }, supervisorFrame},
      {"save tune", [works] {
         works->ui.screenState = SCR_SAVE_TUNE;
         works->ui.saveBank = 4;
         works->ui.saveAntenna = 2;
       }, supervisorFrame},
      {"copy bank", [works] {
         works->ui.screenState = SCR_COPY_BANK;
         works->ui.copyOrigin = 3;
         works->ui.copyDest = 12;
       }, supervisorFrame},
      {"reset bank", [works] {
         works->ui.screenState = SCR_RESET_BANK;
         works->ui.resetTarget = 5;
       }, supervisorFrame},
      {"reset all banks", [works] { works->ui.resetTarget = works->config.maxBank.load(); }, supervisorFrame},
      {"every other screen", [] {}, [works, supervisorFrame](FbContext* fb) {
         for (int screen : {SCR_DEVICE_ERROR, SCR_MEM_EDIT, SCR_UTILITIES, SCR_FILTERS, SCR_STATUS, SCR_FILTER_FILE,
                            SCR_FILTER_CONFIRM}) {
           // Set inside the frame so that both contexts pass through the same seven screens. The
           // comparison comes after the last one, so a bar left over from an earlier screen would
           // still show up there.
           works->ui.screenState = screen;
           supervisorFrame(fb);
         }
       }},
      {"back on the main screen", on(SCR_MAIN), supervisorFrame},
      {"drawing over the bar for a frame", [] {}, [works](FbContext* fb) {
         fbSetBack(fb);
         TrxParams params{};
         LoadButtons(works, &params);
         // Crosses the area of the kept bar, as does the text below. The next case draws the bar
         // unchanged and must still remove both.
         DrawLine(0, 400, 799, 479, 255, 255, 255, fb);
         putString(8, 300, 455, "over the bar", 255, 255, 255, fb);
         fbRealize(fb);
       }},
      {"and gone again", [] {}, supervisorFrame},
      {"the bold face reloaded larger", [bold] { TTFLoad(bold, 26, 0); }, supervisorFrame},
      {"and back", [bold] { TTFLoad(bold, 24, 0); }, supervisorFrame},
      {"a face so large that the labels reach above the bar", [bold] {
         TTFLoad(bold, 40, 0);
         int top = 0, bottom = 0;
         EXPECT_TRUE(TTFStringLines(0, 20, 445, "Tune", &top, &bottom));
         EXPECT_LT(top, 420);
       }, supervisorFrame},
      {"and back", [bold] { TTFLoad(bold, 24, 0); }, supervisorFrame},
      {"a frame without the bar (no saver picture)", [] {}, [works](FbContext* fb) {
         fbSetBack(fb);
         works->display.imageName.set("no-such-picture");
         // The load must fail, which leaves a frame without the bar. A bar kept in the background
         // from earlier frames must not appear in it.
         EXPECT_NE(getPng(works, 1), 0);
         // The saver's frame: the unit's name alone.
         DrawTopLine(works, false);
         fbRealize(fb);
       }},
      {"the bar once more", [] {}, supervisorFrame},
      {"a picture straight onto the screen", [] {}, [works](FbContext*) {
         works->display.imageName.set("img3");
         ASSERT_EQ(getPng(works, 0), 0);
       }},
      {"the frame after it", [] {}, supervisorFrame},
      {"a picture of noise", [] {}, [works, supervisorFrame](FbContext* fb) {
         // On noise, neighbouring pixels almost always differ, so a strip restored from the wrong
         // place or line can't match by chance as it could on a plain area.
         works->display.imageName.set("noise");
         ASSERT_EQ(getPng(works, 1), 0);
         supervisorFrame(fb);
       }},
      {"a new label over the noise", [works] { works->amp.antenna = 2; }, supervisorFrame},
      {"a frame without the bar over the noise", [] {}, [works](FbContext* fb) {
         // Nothing is drawn, so the kept bar, strips and top line must all give way to the bare
         // noise.
         fbSetBack(fb);
         fbRealize(fb);
       }},
      {"the bar over the noise again", [] {}, supervisorFrame},
      {"the saver's picture", [] {}, [works](FbContext* fb) {
         works->display.imageName.set("start");
         ASSERT_EQ(getPng(works, 1), 0);
         fbSetBack(fb);
         fbRealize(fb);
       }},
      {"the working picture again", [] {}, [works, supervisorFrame](FbContext* fb) {
         SetWorkImg(works);
         supervisorFrame(fb);
       }},
  };
  int made = 0, strips = 0, top = 0;
  for (const Case& c : cases) {
    // Runs once for the pair, since both contexts share one record here, unlike the two stations
    // of the supervisor test.
    c.change();
    for (FbContext* fb : {partial.fb, whole.fb}) {
      // The switch takes no context, so it is set again before each frame: on for the partial
      // context, off for the reference, which draws the layers every time.
      SetKeptLayers(fb == partial.fb);
      w->display.fb = fb;
      c.frame(fb);
      // Counts the frames after which the layer really sits in the partial context's background.
      // Equal pictures alone would not show that.
      if (fb == partial.fb && partial->layers[LAYER_BAR].baked) made++;
      if (fb == partial.fb && partial->layers[LAYER_STRIPS].baked) strips++;
      if (fb == partial.fb && partial->layers[LAYER_TOP].baked) top++;
    }
    expectSame(partial, whole, c.what);
  }
  // The loop ends on the reference context with the switch off, so it is turned on again for
  // whatever runs next in this process.
  SetKeptLayers(true);
  // The kept layers were in use, not bypassed.
  EXPECT_GT(made, static_cast<int>(cases.size()) / 2);
  // The strips get a lower bar because overlays and other pages hide them: with 62 cases they must
  // be kept in more than 20, the other two layers in more than 31.
  EXPECT_GT(strips, static_cast<int>(cases.size()) / 3);
  EXPECT_GT(top, static_cast<int>(cases.size()) / 2);
}

// The supervisor and the front-panel thread draw into the same back buffer
// and show it. Run under the thread sanitizer this shows that every pixel
// write is serialised (drawing lock, font lock) while frames interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DisplayFixture.h"
#include "display/Graph.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "display/Text.h"
#include "state/Defaults.h"
#include "state/Works.h"

TEST(Concurrency, TwoThreadsComposeAndShowFrames) {
  displaytest::loadPanelFonts();
  Station st;
  st.link();
  InitGlobalVar(&st.works);
  InitGrid();
  displaytest::MemoryFb fb(800, 480, 4);
  st.works.display.fb = fb;
  st.works.amp.powerFwd = 30;

  std::atomic<bool> go{true};
  std::thread panel([&] {
    for (int i = 0; i < 200; i++) {
      fbSetBack(fb);
      DrawRect(&st.works, 10, 300, 200, 330, 200, 200, 200);
      putString(8, 5, 350, "Waiting for Tune...", 250, 250, 250, fb);
      (void)getStringSpace(6, "192.168.1.120 12:00:00");
      fbRealize(fb);
    }
    go = false;
  });
  int frames = 0;
  while (go.load() || frames < 10) {
    fbSetBack(fb);
    st.works.core.viewType = 1 + frames % 5;
    if (st.works.core.viewType <= 3)
      DrawMeters(&st.works);
    else
      DrawGrid(&st.works);
    fbRealize(fb);
    frames++;
  }
  panel.join();
  TTFUnloadAll();
  EXPECT_GE(frames, 10);
}

/*
 * Draws the start-up countdown once a second until main clears startInitThread or the station
 * stops, then sets startupDone.
 */
#include "core/Splash.h"

#include <cstdio>

#include "display/Fb.h"
#include "display/Text.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/Globals.h"
#include "state/TinyMailbox.h"
#include "state/Works.h"

void LoadThread(Works* works) {
  FbContext* fb = works->display.fb;
  int count = waitZOL.load();
  bool tinyAsked = false;
  while (startInitThread.load() == 1 && works->core.running.load() != 0) {
    fbSetBack(fb);
    char text[32];
    snprintf(text, sizeof text, "Loading ...%2d", count);
    // Counting from 10, this is the sixth frame, about five seconds in; a start below 5 would
    // never send the command.
    if (count == 5 && !tinyAsked) {
      tinyAsked = true;
      CmandoTinyconAttesaStato(works, 181);
    }
    putString(9, 300, 400, text, 255, 255, 255, fb);
    count--;
    fbRealize(fb);
    trace("Time %s..\n", text);
    sleepMs(1000);
  }
  // The fan control waits for the end of the splash.
  works->core.startupDone = 1;
}

// Tune start and stop: the tune keys, the start of a tune, and the
// supervisor's trigger that starts a tune when the transceiver begins to
// transmit in work mode 1.
// Plug point: filled by the tune-control work; the trigger does nothing
// yet.
#pragma once

struct Works;

// The supervisor's two tick counters for the trigger: a start mark and a
// count, both 0 when the supervisor starts.
struct TuneTicks {
  int mark = 0;
  int count = 0;
};

// Once per supervisor cycle in work mode 1 while tuning is enabled, with
// the transceiver's transmit flag of the cycle (0 or 1). May start or end
// a tune and raise the missing-carrier error.
void SupervisorTuneTrigger(Works* works, int transmitting, TuneTicks& ticks);

// The tune keys' action: start a tune, or stop the running one. Runs on
// the front-panel thread.
void GoTune(Works* works);

// Writes a text to the transceiver's serial link; 0 when it went out.
using TrxSendText = int (*)(Works* works, const char* text);

// The transceiver link's two requests (return to receive, tune carrier),
// looked at by the EXT IO link thread after each frame it receives; the
// texts go out through send.
void TrxTuneRequests(Works* works, TrxSendText send);

// Tune start and stop: the tune keys, the start of a tune, the end of a
// tune when the transceiver stops transmitting, the supervisor's trigger
// that starts a tune when the transceiver begins to transmit in work mode
// 1, and the transceiver link's two requests (tune carrier, back to
// receive). Every change of the tune flags is one atomic read-modify-write.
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

// Starts a tune of the kind tuneFineRequest asks for: the start commands
// go out first (drain flag), then the link runs the step machine. Refused
// (hold-off flag) while the tuner is bypassed.
void StartAutotune(Works* works);

// After every evaluated sample: in work mode 1, ends the tune when the
// transceiver no longer transmits.
void VerifyStopAutotune(Works* works);

// Writes a text to the transceiver's serial link; 0 when it went out.
using TrxSendText = int (*)(Works* works, const char* text);

// The transceiver link's two requests (return to receive, tune carrier),
// looked at by the EXT IO link thread after each frame it receives; the
// texts go out through send. A request whose text could not be sent stays
// pending for the next frame.
void TrxTuneRequests(Works* works, TrxSendText send);

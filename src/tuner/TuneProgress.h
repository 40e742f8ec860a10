// A running tune as the operator watches it: which search, how many
// samples, the last sample's SWR and the best so far, and the last
// sample's L, C and network. The search publishes it sample by sample
// into the tuner's state; the panel's progress page (ui/Pages.h) and the
// console's "TP" frame (remote/Frames.h) read it from any thread.
#pragma once

#include <cstddef>

struct Works;

struct TuneProgress {
  bool running = false;
  char procedure = 'C';  // 'C' complete, 'F' fine, 'W' wide, 'M' model
  int samples = 0;
  float swr = 0;   // the last sample's
  float best = 0;  // 0 before any sample counts
  int l = 0, c = 0;
  int mode = 0;  // network of the last sample: 1 CL, 2 LC
};

// A tune starts: its procedure, nothing measured yet.
void StartTuneProgress(Works* works, char procedure);
// After each evaluated sample (the link thread).
void PublishTuneSample(Works* works);

TuneProgress ReadTuneProgress(Works* works);

// "Complete", "Fine", "Wide" or "Model".
const char* TuneProgressName(char procedure);
// "CL", "LC" or "ByP".
const char* TuneProgressNetwork(int mode);

// The text of a "TP" frame after its tag, 31 or 32 characters:
// running '1'/'0', the procedure letter, then " %04d %05.2f %05.2f %03d %03d %s"
// (samples, last SWR, best SWR, L, C, network) and ';'. Returns its length.
int TuneProgressText(const TuneProgress& p, char* out, size_t size);

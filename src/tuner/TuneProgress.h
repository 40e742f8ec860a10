// A running tune as the operator watches it: which search, how many
// samples, the last sample's SWR and the best so far, and the last
// sample's L, C and network. The search publishes it sample by sample
// into the tuner's state; the panel's progress page (ui/Pages.h) and the
// console's "TP" frame (remote/Frames.h) read it from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;

struct TuneProgress {
  bool running = false;
  char procedure = 'C';  // 'C' complete, 'F' fine, 'W' wide, 'M' model
  int samples = 0;
  float swr = 0;   // the last sample's
  float best = 0;  // 0 before any sample counts
  int l = 0, c = 0;
  int mode = 0;  // network of the last sample: 1 CL, 2 LC
  // How the last tune ended: 0 it has not (or none ran), 1 done (its
  // result applied), 2 stopped. Once ended, l, c and mode are the setting
  // it left and best its best SWR, kept until the next tune.
  int ended = 0;
  // The SWR protection's trips during the tune (its search trips it on
  // purpose where the mismatch is large).
  unsigned trips = 0;
  // Since the start, in ms (to the end once ended; 0 before any tune).
  uint64_t elapsedMs = 0;
};

// A tune starts: its procedure, nothing measured yet.
void StartTuneProgress(Works* works, char procedure);
// After each evaluated sample (the link thread).
void PublishTuneSample(Works* works);
// The tune ends: done (store 1, its best setting applied) or stopped.
void EndTuneProgress(Works* works, int store);

TuneProgress ReadTuneProgress(Works* works);

// "Complete", "Fine", "Wide" or "Model".
const char* TuneProgressName(char procedure);
// The last sample's SWR and the best so far as the progress row shows
// them: "--" for none, "trip" for a trip (it reads 100), else "1.52" or
// "12.5". Each of last and best holds size bytes.
void TuneProgressSwrTexts(const TuneProgress& p, char* last, char* best, size_t size);
// "CL", "LC" or "ByP".
const char* TuneProgressNetwork(int mode);

// The text of a "TP" frame after its tag, 31 or 32 characters:
// running '1'/'0', the procedure letter, then " %04d %05.2f %05.2f %03d %03d %s"
// (samples, last SWR, best SWR, L, C, network) and ';'. Returns its length.
int TuneProgressText(const TuneProgress& p, char* out, size_t size);

#include "tuner/TuneProgress.h"

#include <algorithm>
#include <cstdio>

#include "state/Works.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneWord.h"

void StartTuneProgress(Works* works, char procedure) {
  TunerState& t = works->tuner;
  t.progressProcedure = static_cast<uint8_t>(procedure);
  t.progressSamples = 0;
  t.progressSwr = 0.0f;
  t.progressBest = 0.0f;
  t.progressL = t.tuneL.load();
  t.progressC = t.tuneC.load();
  t.progressMode = static_cast<uint8_t>(DecodeModoFromTuneval(t.tuneWord.load()));
}

void PublishTuneSample(Works* works) {
  TunerState& t = works->tuner;
  t.progressSwr = tuneParam.swr;
  // The empty best (999) shows as none.
  t.progressBest = miglioretuneParam.swr < 999.0f ? miglioretuneParam.swr : 0.0f;
  t.progressL = tuneParam.l;
  t.progressC = tuneParam.c;
  t.progressMode = static_cast<uint8_t>(DecodeModoFromTuneval(tuneParam.word));
  t.progressSamples = tuneSamplesTaken;
}

TuneProgress ReadTuneProgress(Works* works) {
  TunerState& t = works->tuner;
  TuneProgress p;
  p.running = t.tuneState.load() != 0;
  p.procedure = static_cast<char>(t.progressProcedure.load());
  if (p.procedure != 'F' && p.procedure != 'W' && p.procedure != 'M') p.procedure = 'C';
  p.samples = t.progressSamples.load();
  p.swr = t.progressSwr.load();
  p.best = t.progressBest.load();
  p.l = t.progressL.load();
  p.c = t.progressC.load();
  p.mode = t.progressMode.load();
  return p;
}

const char* TuneProgressName(char procedure) {
  return procedure == 'W' ? "Wide" : procedure == 'M' ? "Model" : procedure == 'F' ? "Fine" : "Complete";
}

const char* TuneProgressNetwork(int mode) { return mode == 1 ? "CL" : mode == 2 ? "LC" : "ByP"; }

int TuneProgressText(const TuneProgress& p, char* out, size_t size) {
  int n = snprintf(out, size, "%c%c %04d %05.2f %05.2f %03d %03d %s;", p.running ? '1' : '0', p.procedure,
                   std::clamp(p.samples, 0, 9999), static_cast<double>(std::clamp(p.swr, 0.0f, 99.99f)),
                   static_cast<double>(std::clamp(p.best, 0.0f, 99.99f)), std::clamp(p.l, 0, 999),
                   std::clamp(p.c, 0, 999), TuneProgressNetwork(p.mode));
  if (n < 0) return 0;
  return std::min(n, static_cast<int>(size) - 1);
}

/*
 * Mirrors the search's samples into fields of the tuner state and turns them into a snapshot and
 * its texts. StartTuneProgress resets the fields, PublishTuneSample refreshes them from tuneParam
 * and miglioretuneParam, and EndTuneProgress replaces the setting by the one the tuner was left
 * on. ReadTuneProgress takes no lock: it loads the fields one by one and lets tuneState decide
 * which of them count.
 */
#include "tuner/TuneProgress.h"

#include <algorithm>
#include <cstdio>

#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "state/ErrorCodes.h"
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
  t.progressEnded = 0;
  t.progressEndMs = 0;
  t.progressTrips = 0;
  // Trips are the growth of this count since the start: 7 now and 9 later make 2.
  t.progressTripBase = ErrorAddCount(works, ERR_HIGH_SWR);
  t.progressStartMs = monoMs();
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

void EndTuneProgress(Works* works, int store) {
  TunerState& t = works->tuner;
  // What the tuner was left at: the best setting when the search applied it.
  t.progressL = t.tuneL.load();
  t.progressC = t.tuneC.load();
  t.progressMode = static_cast<uint8_t>(DecodeModoFromTuneval(t.tuneWord.load()));
  // Frozen here, so that high-SWR errors after the tune no longer add to it.
  t.progressTrips = ErrorAddCount(works, ERR_HIGH_SWR) - t.progressTripBase.load();
  t.progressEndMs = monoMs();
  t.progressEnded = store == 1 ? 1 : 2;
}

TuneProgress ReadTuneProgress(Works* works) {
  TunerState& t = works->tuner;
  TuneProgress p;
  // State 2, which a trip sets, still counts as running.
  p.running = t.tuneState.load() != 0;
  p.procedure = static_cast<char>(t.progressProcedure.load());
  if (p.procedure != 'F' && p.procedure != 'W' && p.procedure != 'M') p.procedure = 'C';
  p.samples = t.progressSamples.load();
  p.swr = t.progressSwr.load();
  p.best = t.progressBest.load();
  p.l = t.progressL.load();
  p.c = t.progressC.load();
  p.mode = t.progressMode.load();
  p.ended = p.running ? 0 : t.progressEnded.load();
  uint64_t start = t.progressStartMs.load(), end = t.progressEndMs.load();
  // A start of 0 leaves elapsedMs at 0. The stored end counts only while nothing runs; without one
  // the clock goes on.
  if (start != 0) p.elapsedMs = (end != 0 && !p.running ? end : monoMs()) - start;
  if (p.running)
    p.trips = ErrorAddCount(works, ERR_HIGH_SWR) - t.progressTripBase.load();
  else if (p.ended != 0)
    p.trips = t.progressTrips.load();
  return p;
}

const char* TuneProgressName(char procedure) {
  return procedure == 'W' ? "Wide" : procedure == 'M' ? "Model" : procedure == 'F' ? "Fine" : "Complete";
}

void TuneProgressSwrTexts(const TuneProgress& p, char* last, char* best, size_t size) {
  // A trip reads 100: shown as what it is.
  if (p.samples == 0)
    snprintf(last, size, "--");
  else if (p.swr >= 99.99f)
    snprintf(last, size, "trip");
  else
    snprintf(last, size, p.swr < 10.0f ? "%.2f" : "%.1f", static_cast<double>(p.swr));
  // A best of 100, when nothing but trips was read, shows as none.
  if (p.best > 0 && p.best < 99.99f)
    snprintf(best, size, p.best < 10.0f ? "%.2f" : "%.1f", static_cast<double>(p.best));
  else
    snprintf(best, size, "--");
}

const char* TuneProgressNetwork(int mode) { return mode == 1 ? "CL" : mode == 2 ? "LC" : "ByP"; }

int TuneProgressText(const TuneProgress& p, char* out, size_t size) {
  // The clamps hold the numbers to their column widths: a trip's 100 goes out as 99.99, an SWR of
  // 1.52 as 01.52. ByP makes the text one character longer than CL or LC.
  int n = snprintf(out, size, "%c%c %04d %05.2f %05.2f %03d %03d %s;", p.running ? '1' : '0', p.procedure,
                   std::clamp(p.samples, 0, 9999), static_cast<double>(std::clamp(p.swr, 0.0f, 99.99f)),
                   static_cast<double>(std::clamp(p.best, 0.0f, 99.99f)), std::clamp(p.l, 0, 999),
                   std::clamp(p.c, 0, 999), TuneProgressNetwork(p.mode));
  if (n < 0) return 0;
  // snprintf returns the length the full text needs, so a text cut short counts as size - 1; size
  // must be at least 1.
  return std::min(n, static_cast<int>(size) - 1);
}

/*
 * Writes a tune's progress or result as one JSON object, choosing the fields by whether it is
 * running, has ended or never ran. The frame function feeds the formatter with the progress it has
 * just read.
 */
#include "remote/ConsoleTune.h"

#include "remote/Json.h"

std::string ConsoleTuneJson(const TuneProgress& p) {
  std::string out = "{\"tune\":{\"running\":";
  out += p.running ? "true" : "false";
  if (!p.running && p.ended == 0) return out + "}}";
  out += ",\"search\":";
  JsonString(out, TuneProgressName(p.procedure));
  // Any non-zero ending other than 1 is told as stopped.
  if (!p.running) out += p.ended == 1 ? ",\"ended\":\"done\"" : ",\"ended\":\"stopped\"";
  char last[16], best[16];
  TuneProgressSwrTexts(p, last, best, sizeof last);
  out += ",\"samples\":" + std::to_string(p.samples);
  if (p.running) {
    out += ",\"swr\":";
    JsonString(out, last);
  }
  out += ",\"best\":";
  JsonString(out, best);
  out += ",\"l\":" + std::to_string(p.l) + ",\"c\":" + std::to_string(p.c) + ",\"network\":";
  JsonString(out, TuneProgressNetwork(p.mode));
  out += ",\"trips\":" + std::to_string(p.trips) + ",\"seconds\":";
  // Dividing first cuts to whole tenths: 4250 ms gives 42, then 4.2.
  JsonNumber(out, static_cast<double>(p.elapsedMs / 100) / 10.0, 1);
  return out + "}}";
}

std::string ConsoleTuneFrame(Works* works) { return ConsoleTuneJson(ReadTuneProgress(works)); }

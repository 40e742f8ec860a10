/*
 * Cuts the trace text at its last tune start, names the search from marker strings and folds the
 * samples after it into one TraceTune, which the second function prints as a JSON object. Nothing
 * is kept between calls, so the whole text is parsed anew each time.
 */
#include "TuneTrace.h"

#include <cstdio>
#include <regex>

namespace bench {

TraceTune lastTraceTune(const std::string& trace) {
  TraceTune t;
  // Without a start marker, as when a tail begins after it, the defaults stand: not running, no
  // samples.
  size_t start = trace.rfind("START AUTOTUNE");
  if (start == std::string::npos) return t;
  std::string tune = trace.substr(start);
  t.running = tune.find("------- Esc AutoTune") == std::string::npos;
  // The first marker found in this order wins, wherever it stands in the tune.
  t.procedure = tune.find("TUNE WIDE---") != std::string::npos    ? "Wide"
                : tune.find("TUNE MODEL---") != std::string::npos ? "Model"
                : tune.find("TUNE FINE---") != std::string::npos  ? "Fine"
                                                                  : "Complete";
  // The sample lines run on without a line end between them.
  static const std::regex sample(
      R"((\d+)-(\d+)\) Err [01] SWR ([0-9.]+) FWD [0-9.]+ L (\d+) C (\d+) T [0-9a-f]{8} ( B | A ))");
  for (auto it = std::sregex_iterator(tune.begin(), tune.end(), sample); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    t.samples++;
    t.swr = std::stod(m[3]);
    // A reading of 0 never becomes the best: 0, 3.2, 1.8, 2.5 gives best 1.8, swr 2.5.
    if (t.swr > 0 && (t.best == 0 || t.swr < t.best)) t.best = t.swr;
    t.l = std::stoi(m[4]);
    t.c = std::stoi(m[5]);
    t.network = m[6] == " B " ? "CL" : "LC";
  }
  return t;
}

std::string traceTuneJson(const TraceTune& t) {
  if (!t.running) return "{\"running\":false}";
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\"running\":true,\"procedure\":\"%s\",\"samples\":%d,\"swr\":%.2f,\"best\":%.2f,\"l\":%d,\"c\":%d,"
                "\"network\":\"%s\"}",
                t.procedure.c_str(), t.samples, t.swr, t.best, t.l, t.c, t.network.c_str());
  return buf;
}

}  // namespace bench

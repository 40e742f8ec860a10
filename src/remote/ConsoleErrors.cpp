/*
 * Builds the console's error list in two steps: ConsoleErrorsFrame gathers the active codes, their
 * entries and the tune's state, then ConsoleErrorsJson filters, sorts and writes them from its
 * arguments alone.
 */
#include "remote/ConsoleErrors.h"

#include <algorithm>

#include "alarms/ErrorList.h"
#include "remote/Json.h"
#include "state/ErrorCodes.h"
#include "tuner/TuneProgress.h"

namespace {

// The lowest rank sorts first; an entry with both marks ranks as an error.
int severity(uint8_t marks) {
  if (marks & ERR_MARK_ERROR) return 0;
  if (marks & ERR_MARK_PROTECTION) return 1;
  return 2;
}

struct Shown {
  ConsoleErrorItem item;
  bool tune = false;
  unsigned trips = 0;
};

// The length is bounded by the field, so a text that fills it without a terminator is not read
// past its end.
void line(std::string& out, const char* text, size_t size) {
  std::string t(text, strnlen(text, size));
  JsonString(out, t.c_str());
}

}  // namespace

std::string ConsoleErrorsJson(const std::vector<ConsoleErrorItem>& active, bool tuneRunning, unsigned tuneTrips,
                              const ErrorEntry& swrEntry) {
  std::vector<Shown> shown;
  bool swrActive = false;
  for (const ConsoleErrorItem& e : active) {
    // Held back here and added once below as the tune's own item.
    if (tuneRunning && e.code == ERR_HIGH_SWR) {
      swrActive = true;
      continue;
    }
    shown.push_back(Shown{e});
  }
  // One trip is enough to keep the item while the tune runs: 4 trips and no active code still show
  // 4. An active code with a count of 0 shows 1.
  if (tuneRunning && (swrActive || tuneTrips > 0))
    shown.push_back(Shown{ConsoleErrorItem{ERR_HIGH_SWR, swrEntry}, true, std::max(tuneTrips, 1u)});
  std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
    return severity(a.item.entry.marks) < severity(b.item.entry.marks);
  });
  std::string out = "{\"errors\":[";
  for (size_t i = 0; i < shown.size(); i++) {
    const Shown& s = shown[i];
    if (i) out += ',';
    out += "{\"code\":" + std::to_string(s.item.code) + ",\"lines\":[";
    line(out, s.item.entry.line1, sizeof s.item.entry.line1);
    out += ',';
    line(out, s.item.entry.line2, sizeof s.item.entry.line2);
    out += "],\"error\":";
    out += (s.item.entry.marks & ERR_MARK_ERROR) ? "true" : "false";
    out += ",\"tune\":";
    out += s.tune ? "true" : "false";
    if (s.tune) out += ",\"trips\":" + std::to_string(s.trips);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string ConsoleErrorsFrame(Works* works) {
  int codes[ERROR_CODES];
  int n = std::min(ActiveErrorCodes(works, codes, ERROR_CODES), ERROR_CODES);
  std::vector<ConsoleErrorItem> active;
  for (int i = 0; i < n; i++) {
    ConsoleErrorItem e{codes[i], {}};
    // A code whose entry cannot be copied is left out of the list.
    if (CopyErrorEntry(works, codes[i], &e.entry) == 0) active.push_back(e);
  }
  ErrorEntry swr;
  CopyErrorEntry(works, ERR_HIGH_SWR, &swr);
  TuneProgress p = ReadTuneProgress(works);
  return ConsoleErrorsJson(active, p.running, p.trips, swr);
}

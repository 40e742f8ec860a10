/*
 * Remembers tuner settings by antenna and frequency slot, in memory tables and in a text file for
 * each bank and antenna. A frequency becomes a slot through the segments of tabAtuStep; a recall
 * reads that slot, else the nearest filled one of the same segment, and sets the tuner's word from
 * it. A store takes the word the tuner holds, updates the table and then writes the whole table
 * out. tuneMemLock guards the tables; it is not recursive and is held only for copies and the slot
 * search, not for file work.
 */
#include "tuner/TuneMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/BankFiles.h"
#include "config/LineScan.h"
#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"
#include "tuner/TuneWord.h"

namespace {

// Reads row i + 1, so i must stay below ATU_SEGMENTS; the closing row only gives the last
// segment's end.
constexpr int slotsOf(int i) { return (tabAtuStep[i + 1].start - tabAtuStep[i].start) / tabAtuStep[i].step; }

// A segment with a remainder would make slot numbers and frequencies disagree at its boundary, and
// the first slot of each later segment is the sum of the counts before it.
constexpr bool planIsExact() {
  int total = 0;
  for (int i = 0; i < ATU_SEGMENTS; i++) {
    if ((tabAtuStep[i + 1].start - tabAtuStep[i].start) % tabAtuStep[i].step != 0) return false;
    total += slotsOf(i);
  }
  return total == 4649 && tabAtuStep[ATU_SEGMENTS].step == -1;
}
static_assert(planIsExact(), "every segment holds a whole number of slots, 4649 in all");

int tableOf(int antenna) { return antenna == 0 ? 0 : antenna == 1 ? 1 : 2; }

bool inTable(int slot) { return slot >= 0 && slot < TUNE_MEM_SLOTS; }

// A stored SWR in hundredths: 1.00 .. 99.99, else unknown (0).
uint16_t swrHundredths(float swr) {
  // Written as a negated range so that NaN also comes out as unknown. An SWR of 1.254 is stored as
  // 125.
  if (!(swr >= 1.0f && swr < 100.0f)) return 0;
  return static_cast<uint16_t>(std::lround(swr * 100.0f));
}

// Lines of a table file are at most this long.
constexpr size_t ATU_LINE_MAX = 511;
// A line per slot ("4999 71500000 1 3 511 511 9999", with a stored SWR, is
// 31 characters), with room for comments.
constexpr size_t TUNE_MEM_FILE_MAX = TUNE_MEM_SLOTS * 100;
// Slots out of range said one by one, then counted: a file of them must
// not flood the trace.
constexpr int BAD_SLOTS_TRACED = 3;

}  // namespace

// The slot is the nearest one, not the one below: with a step of 10000, a frequency 4999 above the
// segment's start gives its first slot and 5000 the second. In the upper half of the last step the
// result equals endSlot, one past the segment.
int AtuIdxSearch(uint32_t freq, int32_t* segStart, int32_t* segEnd, int* firstSlot, int* endSlot) {
  int i = 0;
  int first = 0;
  // The last segment is taken without a check of its upper end, so a frequency beyond the plan
  // still gets a slot, counted on with the last step.
  while (tabAtuStep[i + 1].step != -1 && (freq < static_cast<uint32_t>(tabAtuStep[i].start) ||
                                          freq >= static_cast<uint32_t>(tabAtuStep[i + 1].start))) {
    first += slotsOf(i);
    i++;
  }
  uint32_t start = static_cast<uint32_t>(tabAtuStep[i].start);
  uint32_t step = static_cast<uint32_t>(tabAtuStep[i].step);
  uint32_t next = static_cast<uint32_t>(tabAtuStep[i + 1].start);
  if (segStart) *segStart = tabAtuStep[i].start;
  if (segEnd) *segEnd = tabAtuStep[i + 1].start;
  if (firstSlot) *firstSlot = first;
  if (endSlot) *endSlot = first + slotsOf(i);
  // freq is at least start here (segment 0 starts at 0 and the search only
  // moves on past segments that end at or below freq).
  int slot = first + static_cast<int>((static_cast<uint64_t>(freq - start) + step / 2) / step);
  if (freq > next) slot++;
  return slot;
}

int64_t AtuFreqfromIdx(int slot) {
  int c = 0;
  int64_t sum = slotsOf(0);
  // A slot on a boundary stays in the lower segment: with ten slots in segment 0, slot 10 gives
  // its start plus ten steps, which is the start of segment 1. Slots beyond the plan go on with
  // the last step.
  while (sum < slot && c < ATU_SEGMENTS - 1) {
    c++;
    sum += slotsOf(c);
  }
  int64_t first = sum - slotsOf(c);
  return tabAtuStep[c].start + (static_cast<int64_t>(slot) - first) * tabAtuStep[c].step;
}

void SaveTuneValsuTabRam(Works* works, TuneMemEntry entry, int slot, int antenna) {
  // A slot outside the table is dropped silently, and loading one gives an empty entry.
  if (!inTable(slot)) return;
  TunerState& t = works->tuner;
  std::lock_guard<std::mutex> lock(t.tuneMemLock);
  t.tuneMem[tableOf(antenna)][slot] = entry;
}

TuneMemEntry LoadTuneValFromTabRam(Works* works, int slot, int antenna) {
  if (!inTable(slot)) return TuneMemEntry{};
  TunerState& t = works->tuner;
  TuneMemEntry e;
  {
    std::lock_guard<std::mutex> lock(t.tuneMemLock);
    e = t.tuneMem[tableOf(antenna)][slot];
  }
  // Only the returned copy changes; the table, and the file written from it, keep the 3.
  if (e.mode == 3) e.mode = 1;
  return e;
}

int SearchBestTune(Works* works, int slot, int first, int end, int antenna) {
  int best = -1;
  // For a slot inside the segment, distances to its entries are smaller than this, so the first
  // filled one is taken. With slot 15 and entries at 13 and 17, 13 is returned.
  int bestDistance = end - first;
  int from = first < 0 ? 0 : first;
  int to = end > TUNE_MEM_SLOTS ? TUNE_MEM_SLOTS : end;
  TunerState& t = works->tuner;
  std::lock_guard<std::mutex> lock(t.tuneMemLock);
  const TuneMemEntry* table = t.tuneMem[tableOf(antenna)];
  for (int k = from; k < to; k++) {
    if (table[k].valid == 0) continue;
    int d = abs(k - slot);
    // Strictly nearer only: of two at the same distance the lower stays.
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

// True when a recall would find nothing: neither this slot nor its segment holds an entry.
bool EsisteTuneValInTabRam(Works* works, int slot, int first, int end, int antenna) {
  if (LoadTuneValFromTabRam(works, slot, antenna).valid != 0) return false;
  return SearchBestTune(works, slot, first, end, antenna) < 0;
}

void LoadTuneFromMEM(Works* works, int antenna) {
  uint32_t freq = works->core.frequency.load();
  int first = 0, end = 0;
  int slot = AtuIdxSearch(freq, nullptr, nullptr, &first, &end);
  TuneMemEntry e = LoadTuneValFromTabRam(works, slot, antenna);
  if (e.valid == 0) {
    int k = SearchBestTune(works, slot, first, end, antenna);
    if (k >= 0) {
      e = LoadTuneValFromTabRam(works, k, antenna);
      slot = k;
    }
  }
  TunerState& t = works->tuner;
  uint32_t word = t.tuneWord.load();
  // Refreshed from the word even when nothing is stored, so the comparison below is with what the
  // tuner holds.
  t.tuneC = DecodeCapacitaFromTuneval(word);
  t.tuneL = DecodeInduttanzaFromTuneval(word);
  t.tuneMode = static_cast<uint8_t>(DecodeModoFromTuneval(word));
  if (e.valid == 0) return;
  if (e.c == t.tuneC.load() && e.l == t.tuneL.load() && e.mode == t.tuneMode.load()) return;
  SetC(works, e.c);
  SetI(works, e.l);
  SetMode(works, e.mode);
  ReadTnePar(works);
  trace(">>>>>>>>>>>>>>> MEMTUNE: load a Tune for %ld idx:%d -> C %d I %d!!\n", static_cast<long>(freq), slot, e.c,
        e.l);
}

void InsertTuneToMem(Works* works, int bank, int antenna) { InsertTuneToMemWithSwr(works, bank, antenna, 0.0f); }

void InsertTuneToMemWithSwr(Works* works, int bank, int antenna, float swr) {
  uint32_t freq = works->core.frequency.load();
  int slot = AtuIdxSearch(freq, nullptr, nullptr, nullptr, nullptr);
  trace("--------------> Save Tune To File idx %d (idx:%d)\n", static_cast<int>(freq), slot);
  uint32_t word = works->tuner.tuneWord.load();
  TuneMemEntry e{};
  e.valid = 1;
  e.mode = static_cast<uint8_t>(DecodeModoFromTuneval(word));
  e.l = static_cast<int16_t>(DecodeInduttanzaFromTuneval(word));
  e.c = static_cast<int16_t>(DecodeCapacitaFromTuneval(word));
  e.swr = swrHundredths(swr);
  trace("-------------- Save TuneVal C:%i, L:%i, M:%c\n", e.c, e.l, '0' + e.mode);
  SaveTuneValsuTabRam(works, e, slot, antenna);
  SaveTabAtu(works, bank, antenna);
}

void LoadTabAtu(Works* works, int bank, int antenna) {
  std::string name = AtuFileName(bank, antenna);
  // Filled apart from the live table, which is replaced whole at the end; a missing or unreadable
  // file therefore empties this antenna's memories.
  std::vector<TuneMemEntry> table(TUNE_MEM_SLOTS);
  OpenResult how;
  FILE* f = openForReading(name.c_str(), &how, TUNE_MEM_FILE_MAX);
  if (f == nullptr && how != OpenResult::Missing)
    logError("can't read %s: %s; no tune memories", name.c_str(), unreadableText(name.c_str(), how).c_str());
  if (f != nullptr) {
    std::string line;
    int lines = 0;
    int malformed = 0;
    int badSlots = 0;
    while (lines < TUNE_MEM_SLOTS && readBoundedLine(f, line, ATU_LINE_MAX)) {
      if (!line.empty() && line[0] == ';') continue;
      lines++;
      LineScan scan(line.c_str());
      int slot = 0, freq = 0, valid = 0, mode = 0, l = 0, c = 0;
      if (!scan.decimal(slot)) {
        malformed++;
        continue;
      }
      if (slot > TUNE_MEM_SLOTS - 1) {
        if (++badSlots <= BAD_SLOTS_TRACED) {
          trace("LoadTabAtu Errore idx\n");
          fputs("LoadTabAtu Errore idx", stdout);
          fflush(stdout);
        }
        continue;
      }
      if (slot < 0) continue;
      // The frequency is read only to step over it: the slot number alone places the entry, and a
      // later line for the same slot wins.
      scan.decimal(freq);
      scan.decimal(valid);
      scan.decimal(mode);
      scan.decimal(l);
      scan.decimal(c);
      // A short line or a value outside its field would store a setting
      // the tuner cannot take.
      if (scan.failed() || mode < 0 || mode > 3 || l < 0 || l > 511 || c < 0 || c > 511) {
        malformed++;
        continue;
      }
      // The SWR after them, where a search stored it.
      int swr = 0;
      // A scanner of its own, so that a line without an SWR is still accepted; a value outside
      // 1.00 to 99.99 becomes unknown without losing the setting.
      LineScan after(scan.rest());
      if (!after.decimal(swr) || swr < 100 || swr > 9999) swr = 0;
      TuneMemEntry& e = table[static_cast<size_t>(slot)];
      e.swr = static_cast<uint16_t>(swr);
      e.valid = valid != 0 ? 1 : 0;
      e.mode = static_cast<uint8_t>(mode);
      e.l = static_cast<int16_t>(l);
      e.c = static_cast<int16_t>(c);
    }
    fclose(f);
    if (malformed > 0) logError("LoadTabAtu %s: %d malformed lines skipped", name.c_str(), malformed);
    if (badSlots > BAD_SLOTS_TRACED)
      trace("LoadTabAtu %s: %d more slots beyond %d skipped\n", name.c_str(), badSlots - BAD_SLOTS_TRACED,
            TUNE_MEM_SLOTS - 1);
  }
  TunerState& t = works->tuner;
  std::lock_guard<std::mutex> lock(t.tuneMemLock);
  std::copy(table.begin(), table.end(), t.tuneMem[tableOf(antenna)]);
}

std::string TabAtuText(Works* works, int antenna) {
  // Formatted from a copy, so that the link thread's recalls do not wait
  // for the text.
  std::vector<TuneMemEntry> table(TUNE_MEM_SLOTS);
  {
    TunerState& t = works->tuner;
    std::lock_guard<std::mutex> lock(t.tuneMemLock);
    const TuneMemEntry* from = t.tuneMem[tableOf(antenna)];
    std::copy(from, from + TUNE_MEM_SLOTS, table.begin());
  }
  std::string out;
  for (int k = 0; k < TUNE_MEM_SLOTS; k++) {
    const TuneMemEntry& e = table[static_cast<size_t>(k)];
    // Slots left out here load as empty, so the file needs only the filled ones.
    if (e.valid == 0) continue;
    char line[96];
    int n = snprintf(line, sizeof line, "%i %ld %i %i %i %i", k, static_cast<long>(AtuFreqfromIdx(k)), 1, e.mode, e.l, e.c);
    // An SWR of 1.25 adds a space and 125; an unknown one adds nothing, which the loader takes as
    // 0.
    if (e.swr != 0) snprintf(line + n, sizeof line - static_cast<size_t>(n), " %u", e.swr);
    out += line;
    out += '\n';
  }
  return out;
}

int SaveTabAtu(Works* works, int bank, int antenna) {
  trace("SaveTabAtu Bank%i , antenna %i\n", bank, antenna);
  std::string name = AtuFileName(bank, antenna);
  return saveConfigFile(name.c_str(), TabAtuText(works, antenna), true);
}

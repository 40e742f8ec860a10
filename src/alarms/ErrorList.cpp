/*
 * Keeps the active error codes in an unsorted array with a count, oldest first, and looks up marks
 * and display lines in a table indexed by code. Adding a code can raise flags in errorFlags, but
 * deleting one leaves them set; they are cleared by separate calls. The plain functions take the
 * mutex and hand over to the Locked forms or to the helpers here, which expect it to be held
 * already.
 */
#include "alarms/ErrorList.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Log.h"
#include "state/Works.h"

namespace {

// Codes index errorTable and addCount directly, so unchecked ones must pass here first.
bool validCode(int code) { return code >= 0 && code < ERROR_CODES; }

int positionOf(AlarmState& a, int code) {
  int count = a.errorCount.load();
  for (int i = 0; i < count; i++)
    if (a.activeErrors[i].load() == code) return i;
  return -1;
}

// strncpy adds no terminator when the text fills the line, hence the explicit zero.
void copyLine(char* line, const char* text) {
  strncpy(line, text, ERROR_LINE_SIZE - 1);
  line[ERROR_LINE_SIZE - 1] = 0;
}

// The list operations themselves; the caller holds the mutex.
void deleteLocked(AlarmState& a, int code) {
  if (code == ERR_SERIAL_OPEN) return;
  int at = positionOf(a, code);
  if (at < 0) return;
  int count = a.errorCount.load();
  // Closes the gap by shifting later codes down: deleting 7 from 4, 7, 9 gives 4, 9, 9, then the
  // last slot is zeroed and the count drops to 2.
  for (int i = at; i + 1 < count; i++) a.activeErrors[i] = a.activeErrors[i + 1].load();
  a.activeErrors[count - 1] = 0;
  a.errorCount = count - 1;
  trace("Del ERROR: N: %i err:%i\n", count - 1, code);
}

// Removes, from the codes active when called, those remove() picks; each
// removal logs its position and the count before it.
template <typename Remove>
void removeWhere(AlarmState& a, Remove remove) {
  // Works from a copy because each deletion shifts the live array; walking that by index would
  // skip the code that moved into the freed slot.
  int snapshot[ERROR_CODES];
  int count = a.errorCount.load();
  for (int i = 0; i < count; i++) snapshot[i] = a.activeErrors[i].load();
  for (int i = 0; i < count; i++) {
    int code = snapshot[i];
    if (code == ERR_SERIAL_OPEN || !remove(code)) continue;
    int at = positionOf(a, code);
    if (at < 0) continue;
    trace("Del temp err: %i (%i , %i)\n", code, at, a.errorCount.load());
    deleteLocked(a, code);
  }
}

}  // namespace

void AddErrore(Works* works, int code) {
  AlarmState& a = works->alarms;
  if (!validCode(code)) {
    logError("AddErrore: no error %d", code);
    return;
  }
  std::lock_guard<std::mutex> lock(a.lock);
  if (a.startupMute.load() & 0x01) return;
  // A repeat leaves here, so addCount counts activations, and a flag cleared while its code stays
  // active is not raised again.
  if (positionOf(a, code) >= 0) return;
  int count = a.errorCount.load();
  if (count >= ERROR_CODES) return;  // cannot happen: each code at most once
  a.activeErrors[count] = code;
  a.errorCount = count + 1;
  a.addCount[code]++;
  trace("Add: N: %i err:%i\n", count + 1, code);
  uint8_t marks = a.errorTable[code].marks;
  if ((marks & ERR_MARK_PROTECTION) && !(a.errorFlags.load() & ERR_FLAG_PROTECTION)) {
    // fetch_or returns the old flags; the bit is added again so the trace shows the new value.
    uint8_t flags = a.errorFlags.fetch_or(ERR_FLAG_PROTECTION) | ERR_FLAG_PROTECTION;
    trace(" -->set protezione 0x%x\n", flags);
  }
  if ((marks & ERR_MARK_TEMPORARY) && !(a.errorFlags.load() & ERR_FLAG_TEMPORARY)) {
    uint8_t flags = a.errorFlags.fetch_or(ERR_FLAG_TEMPORARY) | ERR_FLAG_TEMPORARY;
    trace(" -->tasto reset errore 0x%x\n", flags);
  }
}

// The mutex stays held as long as the returned object lives. It is not recursive, so use only the
// Locked forms meanwhile; AddErrore or DeleteErrore would block on it.
std::unique_lock<std::mutex> LockErrorList(Works* works) { return std::unique_lock<std::mutex>(works->alarms.lock); }

void DeleteErroreLocked(Works* works, int code) { deleteLocked(works->alarms, code); }

int ExistErrorLocked(Works* works, int code) { return positionOf(works->alarms, code) >= 0 ? 1 : 0; }

int ExistAnErrorLocked(Works* works) {
  // Code 0 is valid, so an empty list needs -1.
  return works->alarms.errorCount.load() > 0 ? works->alarms.activeErrors[0].load() : -1;
}

void VerifyWarningTemporaneiLocked(Works* works) {
  AlarmState& a = works->alarms;
  removeWhere(a, [&a](int code) { return (a.errorTable[code].marks & ERR_MARK_TEMPORARY) != 0; });
}

void VerifyWarningTemporaneiDopoResetBiasLocked(Works* works) {
  removeWhere(works->alarms, [](int) { return true; });
}

void ClearTemporaryFlagLocked(Works* works) {
  works->alarms.errorFlags.fetch_and(static_cast<uint8_t>(~ERR_FLAG_TEMPORARY));
}

void ClearProtectionFlagsIfResetRequested(Works* works) {
  AlarmState& a = works->alarms;
  std::lock_guard<std::mutex> lock(a.lock);
  if (a.errorFlags.load() & ERR_FLAG_PROTECTION_RESET)
    a.errorFlags.fetch_and(static_cast<uint8_t>(~(ERR_FLAG_PROTECTION | ERR_FLAG_PROTECTION_RESET)));
}

void DeleteErrore(Works* works, int code) {
  auto lock = LockErrorList(works);
  DeleteErroreLocked(works, code);
}

// The answer may be outdated once the lock is released; to act on it, hold LockErrorList across
// both steps.
int ExistError(Works* works, int code) {
  auto lock = LockErrorList(works);
  return ExistErrorLocked(works, code);
}

int ExistAnError(Works* works) {
  auto lock = LockErrorList(works);
  return ExistAnErrorLocked(works);
}

void VerifyWarningTemporanei(Works* works) {
  auto lock = LockErrorList(works);
  VerifyWarningTemporaneiLocked(works);
}

void VerifyWarningTemporaneiDopoResetBias(Works* works) {
  auto lock = LockErrorList(works);
  VerifyWarningTemporaneiDopoResetBiasLocked(works);
}

void SetErrorLine2(Works* works, int code, const char* text) {
  if (!validCode(code)) return;
  std::lock_guard<std::mutex> lock(works->alarms.lock);
  copyLine(works->alarms.errorTable[code].line2, text);
}

int CopyErrorEntry(Works* works, int code, ErrorEntry* out) {
  if (!validCode(code)) return -1;
  std::lock_guard<std::mutex> lock(works->alarms.lock);
  *out = works->alarms.errorTable[code];
  return 0;
}

int ActiveErrorCodes(Works* works, int* out, int max) {
  AlarmState& a = works->alarms;
  std::lock_guard<std::mutex> lock(a.lock);
  int count = a.errorCount.load();
  for (int i = 0; i < count && i < max; i++) out[i] = a.activeErrors[i].load();
  // May exceed max: with 5 active and max 3, three are copied and 5 is returned, so bound loops
  // over out by the smaller.
  return count;
}

void InitErrorTable(Works* works) {
  char serPort[sizeof works->setup->SerPort];
  {
    // The setting is copied in its own block so that textLock is released before the list's mutex
    // is taken.
    std::lock_guard<std::mutex> lock(works->setup->textLock);
    snprintf(serPort, sizeof serPort, "%.*s", static_cast<int>(sizeof serPort - 1), works->setup->SerPort);
  }
  AlarmState& a = works->alarms;
  std::lock_guard<std::mutex> lock(a.lock);
  for (int i = 0; i < ERROR_CODES; i++) {
    a.errorTable[i].marks = ERROR_DEFS[i].marks;
    copyLine(a.errorTable[i].line1, ERROR_DEFS[i].line1);
    copyLine(a.errorTable[i].line2, i == ERR_SERIAL_OPEN ? serPort : ERROR_DEFS[i].line2);
  }
}

// Needs no mutex for a single atomic load; deletions never lower the count.
uint32_t ErrorAddCount(Works* works, int code) { return validCode(code) ? works->alarms.addCount[code].load() : 0; }

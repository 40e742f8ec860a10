// The list of active errors and warnings (codes of state/ErrorCodes.h).
// Every operation takes the list's mutex, so threads may add and remove
// while the display copies what it shows.
#pragma once

#include <mutex>

#include "state/AlarmState.h"

struct Works;

// Appends code unless it is active already or the start-up mute is on;
// a protection mark switches the protection flag on, a temporary mark the
// reset-key flag.
void AddErrore(Works* works, int code);
// Removes code, keeping the order of the others. ERR_SERIAL_OPEN stays.
void DeleteErrore(Works* works, int code);
// 1 when code is active, else 0.
int ExistError(Works* works, int code);
// The first active code, or -1 when the list is empty.
int ExistAnError(Works* works);
// Removes every active code marked temporary.
void VerifyWarningTemporanei(Works* works);
// Removes every active code (ERR_SERIAL_OPEN stays).
void VerifyWarningTemporaneiDopoResetBias(Works* works);

// A recovery step made of several list operations runs as one: it holds
// the list's mutex throughout (the reset key on the front panel and a
// status answer on the link must not interleave). The *Locked forms below
// are the same operations for a caller that holds it.
std::unique_lock<std::mutex> LockErrorList(Works* works);
void DeleteErroreLocked(Works* works, int code);
int ExistErrorLocked(Works* works, int code);
int ExistAnErrorLocked(Works* works);
void VerifyWarningTemporaneiLocked(Works* works);
void VerifyWarningTemporaneiDopoResetBiasLocked(Works* works);
// errorFlags changes under the mutex too: clears the temporary-warning
// bit (caller holds it), and clears the protection bits when their reset
// was requested (takes it; run by a fault-free status answer).
void ClearTemporaryFlagLocked(Works* works);
void ClearProtectionFlagsIfResetRequested(Works* works);

// Rewrites the second display line of code (cut to 29 characters).
void SetErrorLine2(Works* works, int code, const char* text);
// Copies the entry of code; -1 for a code outside the table.
int CopyErrorEntry(Works* works, int code, ErrorEntry* out);
// Copies up to max active codes, oldest first; returns how many are active.
int ActiveErrorCodes(Works* works, int* out, int max);
// How many times code was added since start (0 for a code outside the table).
uint32_t ErrorAddCount(Works* works, int code);
// Refills the table with the built-in texts and marks; the second line of
// ERR_SERIAL_OPEN is the SerPort setting.
void InitErrorTable(Works* works);

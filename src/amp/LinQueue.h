// What the link sends next: the command ring's consumer side, the choice
// after an exchange, the poll cycle after a status answer, and the retry
// rules of a failed exchange. All run on the link thread.
#pragma once

struct Works;

// Takes the code at the ring's head into *code (the slot goes back to 0).
// Codes that name no command are dropped with a log line. False when the
// ring is empty.
bool TakeLinCmd(Works* works, int* code);

// Copies up to max pending codes, oldest first; returns how many pend.
int CopyQueuedCmds(Works* works, int* out, int max);

// After an exchange: the next queued code while the drain flag is set,
// otherwise `next` (every caller passes LIN_POLL_STATUS).
void NextCmdPriority(Works* works, int next);

// After a status answer, by the tune state: a queued code or the frequency
// poll, the next tune step, the protection clear, or one more status poll.
// Returns the pause (ms) the link takes before sending it.
int NextCmdAfterStatus(Works* works);

// After a failed exchange (time-out, read error, an answer failing its CRC,
// refusal, unknown answer): the command again, or after its fourth send
// error 4 and back to the status poll.
void GestRetrayCMD(Works* works);

// The answer time-out (ms after the send) before a retry.
inline constexpr int LIN_TIMEOUT_MS = 1500;
// Hold-off (ms) before error 4 may be raised again.
inline constexpr int LIN_ERROR_HOLDOFF_MS = 2000;

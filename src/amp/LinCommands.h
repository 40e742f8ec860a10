// The command set of the amplifier's controller: each code's wire text
// from the current fields, sending it, and what sending changes.
#pragma once

#include <cstddef>

struct Works;

// True for a code that sends a command (0, 1, 4..24, 26..30, 32..44).
bool isLinCommand(int code);

// Writes the text of code (without CRC) into out. For the tune-word codes
// the text carries the word the command sets. Returns its length, or -1
// (logged) when the code has no text now: no command, an attenuator
// outside 0..3, general settings not read yet, no service access code.
int FormatLinCommand(Works* works, int code, char* out, size_t size);

// Records the command about to be sent (its two letters and code) for the
// retries.
void LastCmdSent(Works* works, char letter1, char letter2, int code);

// Sends "AT00;", "AT01;", "AT10;" or "AT11;" for value 0..3 and waits for
// the answer. Any other value sends nothing, logs it and returns -1.
int SetAttenuatorCMD(Works* works, int value, int code);

// The link in a command state: sends the command of code, applies its
// effects and waits for the answer. A code with nothing to send moves on
// to the next command.
void SendLinearCommand(Works* works, int code);

// A fresh remote password: "A" and six letters or digits, from the
// operating system's cryptographic random source.
#pragma once

#include <string>

struct Works;

// The passphrase, or "" when the random source kept failing (never a
// guessable one).
std::string NewPassphrase();

// Puts a fresh passphrase into works->remote.passphrase. When none can be
// made: logs it, leaves the passphrase empty and marks remote access off
// (passphraseMissing), rather than use a guessable password. Returns 0 when
// set.
int SetNewPassphrase(Works* works);

// Where the random bytes come from: getrandom() by default. Returns false
// when no byte could be had. Tests put a failing source in; returns the
// previous one.
using RandomSource = bool (*)(unsigned char* byte);
RandomSource SetRandomSource(RandomSource source);

// The screen saver: after a number of minutes without a key press the
// supervisor shows the start picture; a key, a transmission, a frequency
// change or the amplifier's alarm bit brings the working screen back.
#pragma once

struct Works;

inline constexpr int SAVE_SCREEN_CHOICES = 6;
// Time-outs in minutes by SaveScreenIdx, and their menu texts.
extern const int SaveScreen[SAVE_SCREEN_CHOICES];
extern const char* const SaveScreenVal[SAVE_SCREEN_CHOICES];

// The time-out of an index in minutes; -1 for an index the table has not
// (a hand-edited setting), which never starts the saver.
int SaveScreenMinutes(int index);

// The key-press hook: notes the time of the press and, when the saver is
// on, restores the working screen (main screen, no overlay). Returns 1
// when it woke the screen (the key does nothing else), 0 otherwise.
int DisattivoScreenSave(Works* works);

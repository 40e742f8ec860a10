// The label table of the button bar: for each screen of the key
// dispatcher, two lines of text per button and the long-press marks. The
// menu initialiser fills it once; the label routines of several threads
// (the front panel, the amplifier link, the band logic) rewrite single
// lines, and the screen composition copies a screen's entry every frame,
// so every access takes the table's lock.
#pragma once

#include <cstdint>

struct Works;

inline constexpr int ATT_STEPS = 5;
// Attenuator texts by step index; index 4 is stand-by.
extern const char* const AttVectStr[ATT_STEPS];

// Screens of the key dispatcher.
enum ScreenNo : int {
  SCR_MAIN = 0,
  SCR_MENU = 1,
  SCR_EDIT = 2,
  SCR_TUNE = 3,
  SCR_MANUAL = 4,
  SCR_DEVICE_ERROR = 5,
  SCR_MEM_TABLE = 6,
  SCR_MEM_EDIT = 7,
  SCR_SAVE_TUNE = 8,
  SCR_UTILITIES = 9,
  SCR_COPY_BANK = 10,
  SCR_RESET_BANK = 11,
  SCR_FILTERS = 12,
  SCR_STATUS = 13,
  SCR_FILTER_FILE = 14,
  SCR_FILTER_CONFIRM = 15,
};


inline constexpr int LABEL_SCREENS = 20;
inline constexpr int LABEL_LINES = 12;
inline constexpr int LABEL_SIZE = 12;

struct ButtonBarLabels {
  // Label k belongs to button k/2 + 1; even k the first line, odd the second.
  char labels[LABEL_LINES][LABEL_SIZE];
  // bit 0: button 1 has a long-press function; bit 5: button 6.
  uint8_t longPressMarks;
};

// screen: the key dispatcher's screen number; button 1..6; line 0 (first)
// or 1 (second). The text is cut to 11 characters.
void SetButtonLabel(Works* works, int screen, int button, int line, const char* text);
// Replaces a whole entry (the menu initialiser).
void SetScreenLabels(int screen, const ButtonBarLabels& entry);
// A copy of a screen's entry (an empty one outside 0..19).
ButtonBarLabels GetScreenLabels(int screen);

// The amplifier-bypass text on the ATU key of the tune screen ("Off" when
// the band logic takes the amplifier out of stand-by, "On" when it puts it
// in); the screen's next refresh shows the tuner state there again.
void LabelByPassOrsa(Works* works, const char* text);

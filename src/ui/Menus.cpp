/*
 * Fills the button labels and the parameter menu from constant tables at start-up, then writes the
 * current settings into the labels that show a value. InitMenuOrsa runs the steps: remote mode
 * from works->setup, labels, pages, error texts. Labels leave through SetScreenLabels and
 * SetButtonLabel, while the pages stay in menuPar and are read directly or through MenuItemOf. The
 * settings must be loaded before the call, because the bank, attenuator and antenna texts are
 * taken from them at that moment.
 */
#include "ui/Menus.h"

#include <cstdio>
#include <cstring>

#include "alarms/ErrorList.h"
#include "state/Works.h"
#include "ui/LabelTable.h"
#include "ui/Screen.h"

MenuPage menuPar[MENU_PAGES_MAX] = {};

namespace {

struct ScreenRow {
  const char* text[12];
  uint8_t marks;
};

constexpr uint8_t MARK_1 = 0x01;
constexpr uint8_t MARK_6 = 0x20;

// First and second line of buttons 1..6, with %-formats filled below.
const ScreenRow SCREENS[16] = {
    {{"  MEM", "BANK %i", " IN-ATT", "%sdB", "   ANT", "%d", "  TUNE", " ", "   SET", " ", "   VIEW ", " 1 "},
     MARK_1 | MARK_6},
    {{" BACK ", " ", "  ", " ", "    UP", " ", "  DOWN", " ", " ", " ", "  ENTER", " "}, 0},
    {{" ", " ", " < ", " ", "   > ", " ", "      - ", " ", "     + ", " ", "  ENTER", " "}, 0},
    {{" BACK ", " ", " TUNE F", "   Off", "  TUNE", "   Off", "   ATU", " ", "   ", " ", "MANUAL", "Tune"}, 0},
    {{" BACK ", " ", " down L", " ", "   up L", " ", " down C", " ", "   up C", " ", "STARTTX", " "}, MARK_1},
    {{"  ", " ", "  ", " ", "    ", " ", "     ", " ", " Retry", " ", "Cancel", " "}, 0},
    {{" BACK", "PWROFF", " INTERF", " ", "    UP", " ", "  DOWN", " ", "   UTIL", " ", " ENTER", " "}, MARK_1},
    {{"BACK", " ", "     < ", " ", "      > ", " ", "      - ", " ", "     + ", " ", "SAVE", " "}, 0},
    {{"  ESC", " ", "  BANK", "   %i", "   ANT", "     %i", " ", " ", " ", " ", "   SAVE", " "}, 0},
    {{"BACK", " ", "  COPY", " ", "   RESET", " ", "  ", " ", " ", " ", " ", " "}, 0},
    {{"BACK", " ", " ORIGIN", " ", "  DEST", " ", "  ", " ", " ", " ", " START", "COPY"}, 0},
    {{"BACK", " ", " BANK", " ", "  ", " ", "  ", " ", " ", " ", " START", "RESET"}, 0},
    // Button 4 opens the filter-file screens, which no menu page reaches.
    {{" ESC", " ", "    UP", " ", "  DOWN", " ", "  LOAD", "  File", "Enable", " ", "Disable", " "}, 0},
    {{"BACK", "PWROFF", " ", " ", "  ", " ", "  ", " ", " ", " ", " ", " "}, MARK_1},
    {{"BACK", " ", "    UP", " ", "  DOWN", " ", " USB", "Search", " ", " ", "  LOAD", " File"}, 0},
    {{" ", " ", " ", " ", " ", " ", " ", " ", " NO", " ", "  YES", " "}, 0},
};

struct PageRow {
  int number;
  const char* title;
  const char* label;
  uint8_t locked;
  uint8_t address;
};

// Row order must match MenuPageIndex, since a page is picked by its index here and the number is
// just text on the screen. Tune Search shows 25 but sits at index 33; moving it up behind 24 would
// shift the index of each later page.
const PageRow PAGES[MENU_PAGES_MAX] = {
    {1, "MEMORY BANKS", "Max Banks Number", 0, 0},
    {2, "FILTERS", "Rx Filters Settings", 0, 0},
    {5, "MODALITY", "Use Mode", 0, 0},
    {6, "MODALITY", "Remote Password", 1, 0},
    {10, "TIME", "Long Press Time", 0, 0},
    {11, "TIME", "Screensaver Timeout", 0, 0},
    {15, "PEAK POWER METER", "Activation", 0, 0},
    {16, "PEAK POWER METER", "Release Time", 0, 0},
    {20, "TUNE", "Enable Tune", 0, 0},
    {21, "TUNE", "Force Attenuator", 0, 0},
    {22, "TUNE", "Target SWR (0=Off)", 0, 0},
    {23, "TUNE", "Auto Tune Timeout", 0, 0},
    {24, "TUNE", "ATU Installed", 0, 0},
    {30, "MAIN WINDOW", "Powers Unit", 0, 0},
    {31, "MAIN WINDOW", "Temperatures Unit", 0, 0},
    {32, "MAIN WINDOW", "View on TX", 0, 0},
    {40, "PLOT", "Ref Lev", 0, 0},
    {41, "PLOT", "Ref Pos", 0, 0},
    {42, "PLOT", "Point Div", 0, 0},
    {43, "PLOT", "Offset", 0, 0},
    {50, "LAN", "IP", 0, 1},
    {51, "LAN", "Subnet", 0, 1},
    {52, "LAN", "Gateway", 0, 1},
    {53, "LAN", "DNS", 0, 1},
    {60, "TEMPERATURE", "P1 Alarm Set Point", 0, 0},
    {61, "TEMPERATURE", "P2 Alarm Set Point", 0, 0},
    {65, "FAN CONTROL", "Work Mode", 0, 0},
    {70, "FREQ", "Period", 0, 0},
    {90, "SERVICE", "Factory Default", 0, 0},
    {91, "SERVICE", "Remote Service", 0, 0},
    {92, "SERVICE", "Software Update (UI)", 0, 0},
    {93, "SERVICE", "Firmware Update", 0, 0},
    {94, "SERVICE", "Turn Off Hardware", 0, 0},
    {25, "TUNE", "Tune Search", 0, 0},
};

// Copies the templates of all 16 screens first and overwrites the value lines afterwards; in the
// other order the raw templates would replace the values. Entries 16 to 19 of the label table are
// not filled here.
void fillLabels(Works* works) {
  for (int s = 0; s < 16; s++) {
    ButtonBarLabels entry{};
    // The template is passed as data to "%s", so "BANK %i" arrives in the entry with its %i intact
    // and no argument is looked up for it.
    for (int k = 0; k < LABEL_LINES; k++) snprintf(entry.labels[k], LABEL_SIZE, "%s", SCREENS[s].text[k]);
    entry.longPressMarks = SCREENS[s].marks;
    SetScreenLabels(s, entry);
  }
  char text[32];
  snprintf(text, sizeof text, "BANK %i", works->config.numBanco.load());
  SetButtonLabel(works, 0, 1, 1, text);
  // The mask keeps the index in 0..3, so the stand-by text at index 4 cannot appear on this label.
  snprintf(text, sizeof text, "%sdB", AttVectStr[works->amp.attenuator.load() & 3]);
  SetButtonLabel(works, 0, 2, 1, text);
  // The antenna counts from 0 in the state and from 1 on the label, so 0 shows as 1.
  snprintf(text, sizeof text, "%d", works->amp.antenna.load() + 1);
  SetButtonLabel(works, 0, 3, 1, text);
  snprintf(text, sizeof text, "   %i", works->ui.saveBank.load());
  SetButtonLabel(works, 8, 2, 1, text);
  snprintf(text, sizeof text, "     %i", works->ui.saveAntenna.load() + 1);
  SetButtonLabel(works, 8, 3, 1, text);
}

void fillPages(Works* works) {
  for (int i = 0; i < MENU_PAGES_MAX; i++) {
    MenuPage& p = menuPar[i];
    // Clearing the whole page leaves items 1 to 9 empty, and a repeated call starts from the same
    // state.
    p = MenuPage{};
    p.number = PAGES[i].number;
    snprintf(p.title, sizeof p.title, "%s", PAGES[i].title);
    snprintf(p.items[0].label, sizeof p.items[0].label, "%s", PAGES[i].label);
    p.items[0].locked = PAGES[i].locked;
    p.items[0].addressField = PAGES[i].address;
    p.itemCount = 1;
  }
  // Set after the rows are filled, because parameterList draws pages as soon as this count is
  // above 0.
  works->ui.menuPageCount = MENU_PAGES_MAX;
}

}  // namespace

void InitMenuOrsa(Works* works) {
  // Remote operation is on when start-up finds a remote setting on (the
  // remote start then runs); a failed start shows it red.
  Orsasetup* o = works->setup;
  // The settings are characters, so the test is for '1' and not for the number 1; one of the four
  // is enough.
  bool remote = o->EnableWrite.load() == '1' || o->EnableRead.load() == '1' || o->EnableCAT.load() == '1' ||
                o->EnableFFT.load() == '1';
  works->ui.remoteMode = remote ? 1 : 0;
  fillLabels(works);
  fillPages(works);
  InitErrorTable(works);
}

// The reference points into the static table: the caller owns nothing, and it stays valid for the
// whole run.
const MenuItem& MenuItemOf(int page) {
  if (page < 0 || page >= MENU_PAGES_MAX) page = 0;
  return menuPar[page].items[0];
}

// The two tables of the front panel: the button labels of every screen
// (ui/LabelTable.h) and the parameter menu of 33 pages, each with its
// number, group title and one item; the last, "Tune Search", chooses the
// search the TUNE key runs.
#pragma once

#include <cstdint>

struct Works;

inline constexpr int MENU_PAGES_MAX = 34;
inline constexpr int MENU_ITEMS = 10;

struct MenuItem {
  char label[20];
  // 1: the item cannot be opened for editing.
  uint8_t locked;
  // 1: a dotted IPv4 address edited octet by octet.
  uint8_t addressField;
};

struct MenuPage {
  int number;
  char title[20];
  MenuItem items[MENU_ITEMS];
  int itemCount;
};

// Filled once at start-up, read-only afterwards.
extern MenuPage menuPar[MENU_PAGES_MAX];

// Page indexes the editing and the pages name.
enum MenuPageIndex : int {
  PAGE_MAX_BANKS = 0,
  PAGE_RX_FILTERS = 1,
  PAGE_USE_MODE = 2,
  PAGE_PASSWORD = 3,
  PAGE_LONG_PRESS = 4,
  PAGE_SCREENSAVER = 5,
  PAGE_PEAK_ON = 6,
  PAGE_PEAK_TIME = 7,
  PAGE_ENABLE_TUNE = 8,
  PAGE_FORCE_ATT = 9,
  PAGE_TARGET_SWR = 10,
  PAGE_TUNE_TIMEOUT = 11,
  PAGE_ATU_INSTALLED = 12,
  PAGE_POWER_UNITS = 13,
  PAGE_TEMP_UNITS = 14,
  PAGE_VIEW_TX = 15,
  PAGE_REF_LEV = 16,
  PAGE_REF_POS = 17,
  PAGE_POINT_DIV = 18,
  PAGE_OFFSET = 19,
  PAGE_IP = 20,
  PAGE_SUBNET = 21,
  PAGE_GATEWAY = 22,
  PAGE_DNS = 23,
  PAGE_P1_ALARM = 24,
  PAGE_P2_ALARM = 25,
  PAGE_FAN_MODE = 26,
  PAGE_FREQ_PERIOD = 27,
  PAGE_FACTORY = 28,
  PAGE_REMOTE_SERVICE = 29,
  PAGE_SW_UPDATE = 30,
  PAGE_FW_UPDATE = 31,
  PAGE_TURN_OFF = 32,
  PAGE_TUNE_SEARCH = 33,
};

// Fills both tables and the error texts, and sets menuPageCount; after the
// settings and the bank tables are loaded.
void InitMenuOrsa(Works* works);

// The item of a page (item 0 of page 0 outside the table).
const MenuItem& MenuItemOf(int page);

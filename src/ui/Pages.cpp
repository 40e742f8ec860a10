/*
 * Draws the text side of the front panel: the parameter menu, memory table, filter pages, status
 * page, the two information strips, operator messages, tune progress, error tiles and the TX mark.
 * DrawParameters first lets pageArea pick one area from the error, screen and mode state, then
 * hands over to that area's drawing function. The values come from the shared Works state at each
 * draw, and LoadParameterMenu turns one menu page's setting into text. The strips are first
 * gathered as plain bytes, so their kept layer can be compared by content. DrawError,
 * ViewStatusInfo and ViewStatusTX stand apart: each tests the screen mode itself and returns
 * without drawing when it does not fit.
 */
#include "ui/Pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alarms/ErrorList.h"
#include "alarms/Recovery.h"
#include "amp/Measure.h"
#include "config/Banks.h"
#include "config/Filters.h"
#include "config/SaveFile.h"
#include "config/TuneProcedure.h"
#include "display/Graph.h"
#include "display/Text.h"
#include "state/Globals.h"
#include "state/Works.h"
#include "system/Network.h"
#include "system/SysInfo.h"
#include "tuner/TuneProgress.h"
#include "tuner/TuneWord.h"
#include "tuner/WorkMode.h"
#include "ui/KeptLayers.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/Screen.h"
#include "ui/ScreenSaver.h"

namespace {

struct Rgb {
  int r, g, b;
};
constexpr Rgb ORANGE{250, 150, 0};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb WHITE2{250, 250, 250};
constexpr Rgb RED{250, 0, 0};
constexpr Rgb CYAN{0, 200, 255};
constexpr Rgb GREEN{0, 200, 0};

void put(Works* works, int slot, int x, int y, const char* s, Rgb c) {
  putString(slot, x, y, s, c.r, c.g, c.b, works->display.fb);
}

// Right-aligns by measuring the text first: a text 60 pixels wide with endX 790 starts at x 730.
// Measuring and drawing must use the same font slot, or the right edge drifts.
void putRight(Works* works, int slot, int endX, int y, const char* s, Rgb c) {
  put(works, slot, endX - getStringSpace(slot, s), y, s, c);
}

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

bool fahrenheit(Works* works) { return works->amp.tempMode.load() == 1; }

// Converts for display only. The state holds Celsius, so pass a stored value here just once, at
// the moment it is formatted.
float temp(Works* works, float c) { return fahrenheit(works) ? ConversionCelsius_to_Fahrenheit(c) : c; }

// The address being edited on pages 20..23.
struct Address {
  // The three pointers refer to the global address buffers and own nothing; writing through them
  // changes the live setting.
  char* text;
  uint8_t* octets;
  // Index of the octet being edited. The global is not range-checked here; LoadParameterMenu
  // clamps it to 0..3 before handing it on.
  ai32* cursor;
};

// Every page other than the first three falls to the DNS entry, so call this for the four address
// pages only, as LoadParameterMenu does.
Address addressOf(int page) {
  switch (page) {
    case PAGE_IP:
      return {IP, IP_v, &CntIP};
    case PAGE_SUBNET:
      return {NetMask, NetMask_v, &CntNetMask};
    case PAGE_GATEWAY:
      return {Gateway, Gateway_v, &CntGateway};
    default:
      return {DNS, DNS_v, &CntDNS};
  }
}

struct ProgressBox {
  int x0, x1;
};
constexpr int PROGRESS_TOP = 338;
constexpr int PROGRESS_BOTTOM = 363;
constexpr ProgressBox PROGRESS_BOXES[4] = {{252, 346}, {351, 421}, {426, 609}, {614, 799}};
// The row's font: the error tiles'.
constexpr int PROGRESS_SLOT = 10;

// Indexed by the stored setting, which is a step and not a number of seconds: step 0 gives the
// longest time, 25 seconds, and step 4 the shortest, 5 seconds.
const char* const TUNE_TIMEOUTS[5] = {"25sec", "20sec", "15sec", "10sec", "5sec"};
const char* const FAN_MODES[3] = {"Hi Perf", "SSB", "DIG"};

// Forces an index into 0..n-1, so a bad stored setting still picks a valid entry: with n 5, -2
// gives 0 and 7 gives 4. n must be at least 1; with n 0 a non-negative v gives -1, which is why
// parameterList leaves early on an empty menu.
int clampIndex(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// Draws one menu line: number, title, item label, and the value right-aligned at x 790. An
// unselected page is orange and small in importance; the selected one is white and changes the
// look of its value between browsing and editing. dy shifts the whole line down when the status
// page is shown too.
void drawPage(Works* works, int page, int y, bool selected, int dy) {
  char num[16], value[64];
  snprintf(num, sizeof num, "%d -", menuPar[page].number);
  int slot = selected ? 7 : 1;
  Rgb c = selected ? WHITE : ORANGE;
  put(works, slot, 20, y + dy, num, c);
  put(works, slot, 70, y + dy, menuPar[page].title, c);
  put(works, slot, 350, y + dy, menuPar[page].items[0].label, c);
  uint8_t octets[4] = {};
  int cursor = 0;
  // Only address pages write octets and cursor; for the others they keep the zeros set above, and
  // the address branch below is not reached.
  LoadParameterMenu(works, value, sizeof value, page, octets, &cursor);
  if (!selected) {
    putRight(works, 11, 790, y + dy, value, ORANGE);
    return;
  }
  // In the menu screen the selected value is merely shown, so an address is drawn in one piece.
  // The octet-by-octet drawing below is for the edit screen.
  if (works->ui.screenState.load() == SCR_MENU) {
    putRight(works, 0, 790, y + dy, value, WHITE);
    return;
  }
  if (!menuPar[page].items[0].addressField) {
    putRight(works, 7, 790, y + dy, value, WHITE2);
    return;
  }
  // The octet under the cursor in white between the others in orange.
  std::string before, after;
  // With octets 192, 168, 1, 10 and cursor 2, before becomes "192.168.", mid "1" and after ".10".
  // The dots belong to the orange parts, so just the digits of the edited octet are white.
  for (int i = 0; i < cursor; i++) before += std::to_string(octets[i]) + ".";
  for (int i = cursor + 1; i < 4; i++) after += "." + std::to_string(octets[i]);
  // With the cursor on the first octet before is empty, and on the last one after is empty. A
  // single space takes their place, so neither the measuring nor the drawing gets an empty string.
  if (before.empty()) before = " ";
  if (after.empty()) after = " ";
  std::string mid = std::to_string(octets[cursor]);
  int wAfter = getStringSpace(7, after.c_str());
  int wMid = getStringSpace(7, mid.c_str());
  int wBefore = getStringSpace(7, before.c_str());
  // The widths are summed so that the last part ends at x 790, the same right edge as the other
  // values. Each part then starts where the one before it ends, so all three must be measured in
  // slot 7, the font they are drawn in.
  int x = 790 - wAfter - wMid - wBefore;
  put(works, 7, x, y + dy, before.c_str(), ORANGE);
  put(works, 7, x + wBefore, y + dy, mid.c_str(), WHITE2);
  put(works, 7, x + wBefore + wMid, y + dy, after.c_str(), ORANGE);
}

void updateLine(Works* works) {
  char text[192];
  SysState& sys = works->sys;
  int availability = sys.updateState.load();
  // The choice runs from most to least urgent: an update under way or failed, then a firmware
  // update that has to come first, then the plain "last version" text. Within the first case a
  // non-zero result code turns the progress text into an error.
  if ((sys.sysFlags.load() & 0x02) || availability == 1) {
    int result = works->ui.updateResult.load();
    if (result != 0) {
      // The code, then what the script said before its error line, so the
      // operator reads why it failed (its line end has no glyph).
      char message[128];
      sys.updateMessage.get(message, sizeof message);
      // strcspn gives the position of the first line-end character, or the length if there is
      // none, so the zero lands either on that character or on the existing terminator.
      message[strcspn(message, "\r\n")] = '\0';
      // A message of just "0" counts as no message, which leaves the error code alone on the line.
      if (strcmp(message, "0") == 0) message[0] = '\0';
      snprintf(text, sizeof text, "Update UI error %i %s", result, message);
    } else
      snprintf(text, sizeof text, "Update UI in progress: Wait for reset (max 5 min)");
  } else if (availability == 2) {
    snprintf(text, sizeof text, "UI update: please first update the FW version at %d.%d", sys.newFwMajor.load(),
             sys.newFwMinor.load());
  } else {
    snprintf(text, sizeof text, "UI is running last version");
  }
  put(works, 8, 5, 400, text, WHITE2);
}

// Shows a window of three pages: the previous one above, the selected one in the middle over a
// lighter grey band, and the next one below. The update line is added when its message flag is
// set.
void parameterList(Works* works) {
  int dy = (works->ui.screenMode.load() & MODE_STATUS) ? 50 : 0;
  FbContext* fb = works->display.fb;
  for (int y = 285; y <= 364; y++) {
    int grey = (y >= 311 && y <= 339) ? 80 : 40;
    DrawHorizontalLine(1, y + dy, 800, grey, grey, grey, fb);
  }
  int count = works->ui.menuPageCount.load();
  // An empty menu must stop here: the page arithmetic below divides by count, and clampIndex would
  // return -1.
  if (count <= 0) return;
  int page = clampIndex(works->ui.menuPage.load(), count);
  // The list wraps at both ends. With 34 pages and page 0 selected, (0 + 34 - 1) % 34 gives 33 as
  // the previous page; from page 33 the next is 34 % 34 = 0. Adding count first keeps the dividend
  // from going negative.
  drawPage(works, (page + count - 1) % count, 305, false, dy);
  drawPage(works, (page + 1) % count, 360, false, dy);
  drawPage(works, page, 335, true, dy);
  if (works->ui.operatorMsgFlags.load() & MSG_UPDATE) updateLine(works);
}

// Lists the band rows of the current bank, one every 22 pixels from y 130, so row 3 is at y 196.
// The selected row is orange, and in the edit screen the selected cell alone is drawn in red with
// another font slot. All cells are formatted as text first, so one loop can place and highlight
// them.
void memoryTable(Works* works) {
  char text[128];
  char name[8] = " ";
  GetLblInterface(works->trx.modeWorkIdx.load(), name);
  snprintf(text, sizeof text, " Memory Table Bank %i - Interface: %s", works->config.numBanco.load(), name);
  put(works, 0, 100, 50, text, ORANGE);
  put(works, 8, 50, 100, "N    Band    PwrIn    Att(dB)  AmpEnable    Ant       Atu", WHITE2);
  BandTableCopy t = GetBandTable(works);
  int selRow = works->ui.tableRow.load();
  int selCol = works->ui.tableCol.load();
  bool editing = works->ui.screenState.load() == SCR_MEM_EDIT;
  static const int COL_X[5] = {170, 250, 330, 480, 550};
  for (int i = 0; i < t.count; i++) {
    const BandRow& r = t.rows[i];
    int y = 130 + 22 * i;
    Rgb c = i == selRow ? ORANGE : WHITE2;
    char cells[5][24];
    // A drive below 0.1 counts as not set and shows dashes: 0.05 gives "---", while 2.5 gives
    // "2.5".
    if (r.drive < 0.1f)
      snprintf(cells[0], sizeof cells[0], "---");
    else
      snprintf(cells[0], sizeof cells[0], "%2.1f", static_cast<double>(r.drive));
    // Attenuation is shown only for a row that operates the amplifier. The mask keeps the index in
    // 0..3, so the stand-by text at index 4 is not picked here; stand-by has its own column.
    if (r.operate == 1)
      snprintf(cells[1], sizeof cells[1], "%s", AttVectStr[r.attenuator & 3]);
    else
      snprintf(cells[1], sizeof cells[1], "---");
    snprintf(cells[2], sizeof cells[2], "%s", r.operate == 1 ? "On" : "Off (StdBy)");
    snprintf(cells[3], sizeof cells[3], "%x", r.antenna);
    snprintf(cells[4], sizeof cells[4], "%s", r.atuBypass == 1 ? "Off" : "On");
    snprintf(text, sizeof text, "%i", i);
    put(works, 8, 50, y, text, c);
    // The stored name may fill all BAND_NAME_SIZE bytes without a terminator. The zeroed buffer is
    // one byte longer, so the copy is a valid string in every case.
    char bandName[BAND_NAME_SIZE + 1] = {};
    memcpy(bandName, r.name, BAND_NAME_SIZE);
    put(works, 8, 90, y, bandName, c);
    // The column numbers here are those of tableCol: 0 drive, 1 attenuation, 2 amplifier, 3
    // antenna, 4 tuner. Changing the order of cells or COL_X also changes which cell the edit
    // highlight falls on.
    for (int col = 0; col < 5; col++) {
      if (editing && i == selRow && col == selCol)
        putString(7, COL_X[col], y, cells[col], 255, 0, 0, works->display.fb);
      else
        put(works, 8, COL_X[col], y, cells[col], c);
    }
  }
}

void filterPage(Works* works) {
  put(works, 0, 250, 50, "FILTER SETTINGS", ORANGE);
  put(works, 8, 50, 100, "N    Start (Hz)                 Stop(Hz)                   Enabled", WHITE2);
  FilterRow rows[FILTER_ROWS];
  GetFilterTable(works, rows);
  int sel = works->config.filterIdx.load();
  char text[32];
  for (int i = 0; i < FILTER_ROWS; i++) {
    int y = 130 + 22 * i;
    Rgb c = i == sel ? ORANGE : WHITE2;
    snprintf(text, sizeof text, "%i", i);
    put(works, 8, 50, y, text, c);
    snprintf(text, sizeof text, "%d", static_cast<int>(rows[i].fstart));
    put(works, 8, 90, y, text, c);
    snprintf(text, sizeof text, "%d", static_cast<int>(rows[i].fstop));
    put(works, 8, 290, y, text, c);
    put(works, 8, 490, y, rows[i].enabled == 1 ? "On" : "Off", c);
  }
}

void filterFilePage(Works* works) {
  put(works, 0, 250, 50, "FILTER LOAD FILE", ORANGE);
  std::vector<std::string> files = FilterFileList(works);
  int sel = works->config.filterFileIdx.load();
  // Remembers the colour of the last file row drawn, which the message at the bottom reuses:
  // orange if the last file is the selected one, white otherwise and for an empty list.
  Rgb last = WHITE2;
  char text[80];
  for (size_t i = 0; i < files.size(); i++) {
    int y = 130 + 30 * static_cast<int>(i);
    Rgb c = static_cast<int>(i) == sel ? ORANGE : WHITE2;
    snprintf(text, sizeof text, "%i", static_cast<int>(i));
    put(works, 8, 50, y, text, c);
    put(works, 8, 90, y, files[i].c_str(), c);
    last = c;
  }
  int result = works->config.filterFileResult.load();
  if (result == 1) put(works, 8, 50, 400, "Warning! Filter File Format Error!", last);
  if (result == 2) put(works, 8, 50, 400, "Do you really want to load this new Filter File?", last);
}

// Mode 1 and mode 2 have their own names; any other decoded value is shown as bypass.
const char* networkMode(uint32_t word) {
  int mode = DecodeModoFromTuneval(word);
  return mode == 1 ? "CL" : mode == 2 ? "LC" : "ByP";
}

void debugLines(Works* works) {
  AmpState& amp = works->amp;
  char text[128];
  snprintf(text, sizeof text, "PW %04d FWD %04d REFL %04d  (%X) REF:%02.02fW", amp.rawIn.load(), amp.rawFwd.load(),
           amp.rawRefl.load(), works->ui.tinyVamp.load(), static_cast<double>(amp.powerRefl.load()));
  put(works, 8, 15, 245, text, RED);
  snprintf(text, sizeof text, "freq %lu L%i,C%i,%s", static_cast<unsigned long>(amp.measuredFrequency.load()),
           works->tuner.tuneL.load(), works->tuner.tuneC.load(), networkMode(works->tuner.tuneWord.load()));
  put(works, 8, 510, 245, text, RED);
  snprintf(text, sizeof text, "SWR:%02.02f", static_cast<double>(amp.swr.load()));
  put(works, 8, 345, 165, text, RED);
  snprintf(text, sizeof text, "PWR IN:%02.01f", static_cast<double>(amp.powerIn.load()));
  put(works, 8, 550, 135, text, RED);
}

// The two information strips of the working screens: seven boxes of the
// link's state over the temperatures and the supply. What they show is
// plain bytes (zeroed, no padding), which are the key of their kept layer.
struct StripText {
  int slot, x, y;
  Rgb colour;
  char text[128];
};
// The seven link texts take indexes 0..6 and the temperatures and supply take 7 and 8. drawStrips
// relies on these positions, so infoTexts must add exactly seven texts and run before
// temperatureTexts.
constexpr int INFO_TEXTS = 7;
struct Strips {
  int count;
  StripText texts[INFO_TEXTS + 2];
};

// The lines the kept layer covers: the upper boxes use 278..303 and the lower ones 307..332. A box
// moved outside this range needs these limits changed with it.
constexpr int STRIPS_TOP = 278;
constexpr int STRIPS_BOTTOM = 332;

struct Box {
  int x0, x1;
};
constexpr Box INFO_BOXES[7] = {{1, 110}, {115, 260}, {265, 400}, {405, 520}, {525, 600}, {605, 710}, {715, 799}};

// Appends at count without a bounds check; the nine calls of infoTexts and temperatureTexts fill
// the array exactly, so a further text needs a larger array. Text beyond 127 characters is cut.
void addStripText(Strips& s, int x, int y, Rgb c, const char* text) {
  StripText& t = s.texts[s.count++];
  t.slot = 8;
  t.x = x;
  t.y = y;
  t.colour = c;
  snprintf(t.text, sizeof t.text, "%s", text);
}

void infoTexts(Works* works, Strips& s) {
  AmpState& amp = works->amp;
  char text[64];
  char name[8] = " ";
  GetLblInterface(works->trx.modeWorkIdx.load(), name);
  addStripText(s, 10, 298, CYAN, name);
  addStripText(s, 125, 298, CYAN, (amp.statusFlags[0].load() & 0x01) ? "Coax:RX+TX" : "  Coax:RTX");
  uint32_t f = works->core.frequency.load();
  // Inside this range, both ends included, the fixed text replaces the band lookup, whatever the
  // table holds: 27000000 shows "NOPA".
  if (f >= 26000000 && f <= 28000000) {
    snprintf(text, sizeof text, "NOPA");
  } else {
    BandTableCopy t = GetBandTable(works);
    const char* band = nullptr;
    char bandName[BAND_NAME_SIZE + 1] = {};
    // The loop does not stop at a match, so when two rows overlap the later one gives the name.
    // Both limits belong to the band. The 64-bit cast keeps the whole unsigned frequency range
    // positive in the comparison.
    for (int i = 0; i < t.count; i++) {
      if (static_cast<int64_t>(f) >= t.rows[i].fstart && static_cast<int64_t>(f) <= t.rows[i].fstop) {
        memcpy(bandName, t.rows[i].name, BAND_NAME_SIZE);
        band = bandName;
      }
    }
    snprintf(text, sizeof text, "Band:%s", band ? band : "---");
  }
  addStripText(s, 275, 298, CYAN, text);
  if (amp.ampBypass.load() == 1)
    snprintf(text, sizeof text, "Att %s", "StdBy");
  else
    snprintf(text, sizeof text, "Att %sdB", AttVectStr[amp.attenuator.load() & 3]);
  addStripText(s, 415, 298, CYAN, text);
  // The state counts antennas from 0 and the label from 1, so a stored 0 shows "Ant 1".
  snprintf(text, sizeof text, "Ant %d", amp.antenna.load() + 1);
  addStripText(s, 535, 298, CYAN, text);
  addStripText(s, 615, 298, CYAN, works->tuner.tunerBypass.load() ? "Atu: ByP" : "Atu: On");
  if (works->ui.remoteMode.load())
    addStripText(s, 725, 298, works->remote.remoteRestart.load() == 1 ? RED : CYAN, "Remote");
  else
    addStripText(s, 725, 298, CYAN, "Local");
}

// A running tune, in the free row under the temperature strip, right of
// the operator message: the search, its samples, the last and the best
// SWR, and the last sample's L, C and network, boxed as the strips above.
void tuneProgressRow(Works* works) {
  // The whole row is drawn from this one result, so the running test and all the texts speak of
  // the same reading.
  TuneProgress p = ReadTuneProgress(works);
  if (!p.running) return;
  char text[64];
  for (const ProgressBox& b : PROGRESS_BOXES) DrawRect(works, b.x0, PROGRESS_TOP, b.x1, PROGRESS_BOTTOM, 200, 200, 200);
  int y = PROGRESS_BOTTOM - 7;
  put(works, PROGRESS_SLOT, PROGRESS_BOXES[0].x0 + 4, y, TuneProgressName(p.procedure), ORANGE);
  snprintf(text, sizeof text, "N %d", p.samples);
  put(works, PROGRESS_SLOT, PROGRESS_BOXES[1].x0 + 4, y, text, CYAN);
  char last[16], best[16];
  // One size is passed for both buffers, so last and best must stay the same length.
  TuneProgressSwrTexts(p, last, best, sizeof last);
  snprintf(text, sizeof text, "SWR %s best %s", last, best);
  put(works, PROGRESS_SLOT, PROGRESS_BOXES[2].x0 + 4, y, text, CYAN);
  snprintf(text, sizeof text, "L %d  C %d  %s", p.l, p.c, TuneProgressNetwork(p.mode));
  put(works, PROGRESS_SLOT, PROGRESS_BOXES[3].x0 + 4, y, text, CYAN);
}

void temperatureTexts(Works* works, Strips& s) {
  AmpState& amp = works->amp;
  char text[128];
  // The unit letter is part of the format and temp() converts by the same setting, so the two must
  // be changed together.
  const char* fmt = fahrenheit(works) ? "PA1:%04.01f\u00b0F   P2:%04.01f\u00b0F    CPU:%04.01f\u00b0F"
                                      : "PA1:%04.01f\u00b0C   P2:%04.01f\u00b0C    CPU:%04.01f\u00b0C";
  snprintf(text, sizeof text, fmt, static_cast<double>(temp(works, amp.tempPA.load())),
           static_cast<double>(temp(works, amp.tempSink.load())),
           static_cast<double>(temp(works, works->sys.cpuTemp.load())));
  addStripText(s, 10, 327, GREEN, text);
  float volts = CalvTensVadcAmp(works, works->ui.tinyVamp.load());
  // Scales the raw reading so that 4096 would be 14.05 A: a raw 1024 gives 3.5125 A and is shown
  // as "03.5A". ViewStatusInfo uses the same factors, so keep both in step.
  double amps = static_cast<double>(amp.currentRaw.load()) / 4096.0 * 14.05;
  // For any model other than '1', a voltage above 20 is replaced by dashes while the current
  // stays: 28.0 V shows "-----" and 12.0 V shows "12.0V". Model '1' always shows its voltage.
  if (amp.ampModel.load() != '1' && volts > 20.0f)
    snprintf(text, sizeof text, "PA Voltage: -----       Current: %04.01fA", amps);
  else
    snprintf(text, sizeof text, "PA Voltage: %04.01fV       Current: %04.01fA", static_cast<double>(volts), amps);
  addStripText(s, 415, 327, GREEN, text);
}

// In their drawing order: a text that runs past its box lies under the
// next box's lines.
void drawStrips(Works* works, const Strips& s) {
  auto text = [works](const StripText& t) { put(works, t.slot, t.x, t.y, t.text, t.colour); };
  for (const Box& b : INFO_BOXES) DrawRect(works, b.x0, STRIPS_TOP, b.x1, 303, 200, 200, 200);
  for (int i = 0; i < INFO_TEXTS; i++) text(s.texts[i]);
  DrawRect(works, 1, 307, 400, STRIPS_BOTTOM, 100, 100, 100);
  text(s.texts[INFO_TEXTS]);
  DrawRect(works, 405, 307, 799, STRIPS_BOTTOM, 100, 100, 100);
  text(s.texts[INFO_TEXTS + 1]);
}

// Kept in the background while they stay the same.
void infoStrips(Works* works) {
  Strips s;
  // This has to come before any text is added. It sets count to 0, which addStripText uses as its
  // index, and clears the bytes behind each terminator; leftovers there would make the key differ
  // although the strips look the same.
  memset(&s, 0, sizeof s);
  infoTexts(works, s);
  temperatureTexts(works, s);
  KeptText texts[INFO_TEXTS + 2];
  for (int i = 0; i < s.count; i++) texts[i] = {s.texts[i].slot, s.texts[i].x, s.texts[i].y, s.texts[i].text};
  thread_local std::string key;
  // The length is given explicitly because the bytes contain zeros. With 4-byte int the key is 4 +
  // 9 * 152 = 1372 bytes. As key is thread_local, its memory is reused from frame to frame.
  key.assign(reinterpret_cast<const char*>(&s), sizeof s);
  // The lambda refers to the local s, so it may run only during this call and must not be stored
  // for later.
  ShowKept(works->display.fb, LAYER_STRIPS, STRIPS_TOP, STRIPS_BOTTOM, key, texts, s.count,
           [works, &s] { drawStrips(works, s); });
}

// Reads the number at the start and the one after the first dot: "2.13" gives 2 and 13, "7" gives
// 7 and 0, "1.05" gives 1 and 5. Text that does not start with a number gives a major of 0.
void splitVersion(const std::string& text, int* major, int* minor) {
  *major = static_cast<int>(strtol(text.c_str(), nullptr, 10));
  size_t dot = text.find('.');
  *minor = dot == std::string::npos ? 0 : static_cast<int>(strtol(text.c_str() + dot + 1, nullptr, 10));
}

// Takes bytes up to the first zero or n, drops those outside printable ASCII, then trims trailing
// spaces. The bytes 41 42 FF 20 00 43 give "AB": FF is skipped, the space trimmed, and 43 lies
// past the zero. No terminator is needed in the input.
std::string printable(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && bytes[i] != 0; i++)
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) s += static_cast<char>(bytes[i]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// Returns a single message, and the order of the tests is the priority: with both the locked and
// the tune-disabled flag set, "Locked operation." wins. A running tune comes after all the flags
// and a failed remount last. The result is nullptr when there is nothing to say, so callers must
// test it.
const char* OperatorMessage(Works* works) {
  uint8_t f = works->ui.operatorMsgFlags.load();
  if (f & MSG_SECOND_FUNCTION) return "Entering second function...";
  if (f & MSG_BYPASS_NOT_SAVED) return "ATU ByPass not saved!";
  if (f & MSG_LOCAL_MODE) return "Set to Local Mode: Remote not started. Verify connections.";
  if (f & MSG_LOCKED) return "Locked operation.";
  if (f & MSG_TUNE_DISABLED) return "TUNE not Enabled.";
  if (f & MSG_BYPASS_ACTIVE) return "ByPass active.";
  if (f & MSG_WAITING_TUNE) return "Waiting for Tune...";
  if (works->tuner.tuneState.load() != 0) return "Press Tune Key to abort";
  if (int code = LastRemountFailure()) {
    // Drawn by the supervisor only, one message at a time.
    static char text[64];
    // The returned pointer refers to the static buffer, so it is good only until the next call
    // that reaches this line.
    snprintf(text, sizeof text, "Not saved: /opt/set stays read-only (mount error %d)", code);
    return text;
  }
  return nullptr;
}

// Writes the present value of one menu page into text; a page without a case gets a single space.
// octets (room for four) and cursor are filled for the address pages only, and either may be null.
void LoadParameterMenu(Works* works, char* text, size_t size, int page, unsigned char* octets, int* cursor) {
  UiState& ui = works->ui;
  switch (page) {
    case PAGE_MAX_BANKS:
      snprintf(text, size, "%d", works->config.maxBank.load());
      break;
    case PAGE_RX_FILTERS:
      // The choice has a meaning only while the page is open for editing; in the menu screen the
      // value stays blank.
      if (ui.screenState.load() == SCR_EDIT)
        snprintf(text, size, "%s", ui.filterChoice.load() ? "Modify" : "Exit");
      else
        snprintf(text, size, " ");
      break;
    case PAGE_USE_MODE:
      snprintf(text, size, "%s", ui.remoteMode.load() ? "Remote" : "Local");
      break;
    case PAGE_PASSWORD:
      works->remote.passphrase.get(text, size);
      break;
    case PAGE_LONG_PRESS:
      snprintf(text, size, "%01.01fsec", TIME_LONG_PRESS.load());
      break;
    case PAGE_SCREENSAVER:
      snprintf(text, size, "%s", SaveScreenVal[clampIndex(ui.saveScreenIdx.load(), SAVE_SCREEN_CHOICES)]);
      break;
    case PAGE_PEAK_ON:
      snprintf(text, size, "%s", onOff(works->display.enablePwrPeak.load() != 0));
      break;
    case PAGE_PEAK_TIME:
      snprintf(text, size, "%ims", TimerPeakSec.load());
      break;
    case PAGE_ENABLE_TUNE:
      snprintf(text, size, "%s", onOff(works->tuner.autoTuneMode.load() & 0x01));
      break;
    case PAGE_FORCE_ATT:
      snprintf(text, size, "%sdB", AttVectStr[works->amp.attenuatorTune.load() & 3]);
      break;
    case PAGE_TARGET_SWR:
      snprintf(text, size, "%02.02f", static_cast<double>(works->tuner.swrEscAutoTune.load()));
      break;
    case PAGE_TUNE_TIMEOUT:
      snprintf(text, size, "%s", TUNE_TIMEOUTS[clampIndex(works->tuner.autoTuneMaxCicli.load(), 5)]);
      break;
    case PAGE_ATU_INSTALLED:
      // The bit has the opposite sense of the text: set means no tuner is installed.
      snprintf(text, size, "%s", (works->tuner.tuneEnabled.load() & 0x80) ? "No" : "Yes");
      break;
    case PAGE_POWER_UNITS:
      snprintf(text, size, "%s", works->display.powerUnits.load() ? "dBm" : "Watt");
      break;
    case PAGE_TEMP_UNITS:
      snprintf(text, size, "%s", fahrenheit(works) ? "Fahrenheit" : "Celsius");
      break;
    case PAGE_VIEW_TX: {
      int v = works->core.viewTX.load();
      if (v <= 0)
        snprintf(text, size, "Off");
      else
        snprintf(text, size, "View %d", v);
      break;
    }
    case PAGE_REF_LEV:
      snprintf(text, size, "%ddBm", works->display.refLevelPlot.load());
      break;
    case PAGE_REF_POS:
      snprintf(text, size, "%d", works->display.refPosPlot.load());
      break;
    case PAGE_POINT_DIV:
      snprintf(text, size, "%d", works->display.pointDivPlot.load());
      break;
    case PAGE_OFFSET:
      snprintf(text, size, "%3.02fdBm", works->display.offsetPlot.load());
      break;
    case PAGE_IP:
    case PAGE_SUBNET:
    case PAGE_GATEWAY:
    case PAGE_DNS: {
      Address a = addressOf(page);
      // Runs before the octets are copied out, so the caller gets them as they stand after this
      // call. Keep the order.
      SplitAddrInv(a.text, a.octets);
      snprintf(text, size, "%s", a.text);
      if (octets) loadOctets(a.octets, octets);
      // Clamped to 0..3 because drawPage uses it to index its four octets.
      if (cursor) *cursor = clampIndex(a.cursor->load(), 4);
      break;
    }
    case PAGE_P1_ALARM:
      snprintf(text, size, "%02.02f\u00b0C", static_cast<double>(works->amp.maxTemperature.load()));
      break;
    case PAGE_P2_ALARM:
      snprintf(text, size, "%02.02f\u00b0C", static_cast<double>(works->amp.maxTemperature2.load()));
      break;
    case PAGE_FAN_MODE:
      snprintf(text, size, "%s", FAN_MODES[clampIndex(works->amp.FANmode.load(), 3)]);
      break;
    case PAGE_FREQ_PERIOD:
      snprintf(text, size, "%dms", works->amp.freqPeriodTime.load());
      break;
    case PAGE_FACTORY:
      snprintf(text, size, "%s", ui.factoryChoice.load() ? "Set Default" : "No Default");
      break;
    case PAGE_REMOTE_SERVICE:
      snprintf(text, size, "%s", onOff(works->sys.sysFlags.load() & 0x02));
      break;
    case PAGE_SW_UPDATE:
      snprintf(text, size, "%s", onOff(works->sys.sysFlags.load() & 0x08));
      break;
    case PAGE_FW_UPDATE:
      snprintf(text, size, "%s", onOff(works->sys.sysFlags.load() & 0x01));
      break;
    case PAGE_TURN_OFF:
      snprintf(text, size, "%s", onOff(ui.powerOffChoice.load() != 0));
      break;
    case PAGE_TUNE_SEARCH:
      snprintf(text, size, "%s", TuneProcedureName(works->tuner.tuneProcedure.load()));
      break;
    default:
      snprintf(text, size, " ");
      break;
  }
}

namespace {

// What the page area shows, decided before anything is drawn.
enum class PageArea { NOTHING, PARAMETERS, FW_UPDATE, MEMORY_TABLE, FILTERS, FILTER_FILE, STATUS, WORKING };

// The order of the tests is the priority. An open error blanks the area, the menu and edit screens
// win over the firmware notice, and that wins over the mode bits. The table and filter modes are
// tested as single bits, but status needs an exact match, so status combined with an unlisted bit
// counts as a working screen.
PageArea pageArea(Works* works) {
  if (works->core.openError.load() > 0) return PageArea::NOTHING;
  int screen = works->ui.screenState.load();
  if (screen == SCR_MENU || screen == SCR_EDIT) return PageArea::PARAMETERS;
  if (works->sys.sysFlags.load() & 0x04) return PageArea::FW_UPDATE;
  uint8_t mode = works->ui.screenMode.load();
  if (mode & MODE_MEM_TABLE) return PageArea::MEMORY_TABLE;
  if (mode & MODE_FILTERS) return PageArea::FILTERS;
  if (mode & MODE_FILTER_FILE) return PageArea::FILTER_FILE;
  if (mode == MODE_STATUS) return PageArea::STATUS;
  return PageArea::WORKING;
}

}  // namespace

void DrawParameters(Works* works) {
  const PageArea area = pageArea(works);
  // Only the working screens show the strips; the others take their kept
  // layer off before drawing on its lines.
  if (area != PageArea::WORKING) HideKept(works->display.fb, LAYER_STRIPS);
  // This return stands after the hiding above, so that an open error also takes the strips off the
  // screen.
  if (area == PageArea::NOTHING) return;
  // The menu returns before the shut-down texts, so they do not appear over it.
  if (area == PageArea::PARAMETERS) {
    parameterList(works);
    return;
  }
  UiState& ui = works->ui;
  uint8_t shut = ui.shutdownState.load();
  if (shut == 1 || shut == 2) put(works, 8, 5, 400, "Release Button to Shut Down", WHITE2);
  if (shut == 3) put(works, 8, 5, 400, "Shut Down...", WHITE2);
  switch (area) {
    case PageArea::FW_UPDATE:
      put(works, 8, 10, 400, "FW UPDATE: please update firmware with FlashMagic and then reset hardware", WHITE2);
      return;
    case PageArea::MEMORY_TABLE:
      memoryTable(works);
      return;
    case PageArea::FILTERS:
      filterPage(works);
      return;
    case PageArea::FILTER_FILE:
      filterFilePage(works);
      return;
    case PageArea::WORKING:
      // The strips first: their kept layer comes before anything else on their lines.
      infoStrips(works);
      if (ui.enableDebug.load() != 0) debugLines(works);
      if (const char* msg = OperatorMessage(works)) put(works, 8, 5, 350, msg, WHITE2);
      tuneProgressRow(works);
      return;
    // The status area ends here with at most a shut-down text; ViewStatusInfo draws the page
    // itself.
    default:
      return;
  }
}

// The label and the key read one truth.
int VerifyError(Works* works) { return ResetKeyHasErrors(works); }

// position is an index into the list of active errors, not an error code. The list is fetched
// again here, so if it has become shorter since the caller counted, the tile is left out.
void DrawTastoErrore(Works* works, int x0, int x1, int position) {
  int codes[ERROR_CODES];
  int n = ActiveErrorCodes(works, codes, ERROR_CODES);
  // The last test protects codes in case the count returned is larger than the array.
  if (position < 0 || position >= n || position >= ERROR_CODES) return;
  ErrorEntry e;
  if (CopyErrorEntry(works, codes[position], &e) != 0) return;
  FbContext* fb = works->display.fb;
  bool error = (e.marks & ERR_MARK_ERROR) != 0;
  // Entries marked as errors get a red tile, all others an orange one.
  DrawFilledRect(x0, 370, x1 + 1, 415, error ? 255 : 250, error ? 30 : 150, 0, fb);
  DrawLine(x0, 370, x0, 415, 255, 255, 255, fb);
  DrawLine(x1, 370, x1, 415, 255, 255, 255, fb);
  DrawHorizontalLine(x0 + 1, 370, x1 + 1, 255, 255, 255, fb);
  DrawHorizontalLine(x0 + 1, 415, x1 + 1, 255, 255, 255, fb);
  put(works, 10, x0 + 4, 390, e.line1, WHITE2);
  put(works, 10, x0 + 4, 410, e.line2, WHITE2);
}

void DrawError(Works* works) {
  if (works->ui.screenMode.load() != 0) return;
  int codes[ERROR_CODES];
  int n = ActiveErrorCodes(works, codes, ERROR_CODES);
  if (n <= 0) return;
  if (n > ERROR_CODES) n = ERROR_CODES;
  static const int COLS[6][2] = {{5, 130}, {133, 263}, {266, 396}, {399, 529}, {532, 662}, {665, 795}};
  // The newest error is leftmost, the oldest of the six shown rightmost.
  int shown = n < 6 ? n : 6;
  // The tiles are packed to the right. With 2 errors, position 1 goes to column 4 and position 0
  // to column 5. With 8, positions 7 down to 2 fill columns 0 to 5, and the two oldest are not
  // shown.
  for (int k = 0; k < shown; k++) {
    int position = n - 1 - k;
    int column = 6 - shown + k;
    DrawTastoErrore(works, COLS[column][0], COLS[column][1], position);
  }
}

std::string CertificateLine(const std::string& fingerprint) {
  std::string line = "TLS SHA-256 ";
  int digits = 0;
  for (char c : fingerprint) {
    if (c == ':') continue;
    // Drops the colons and puts a space before every fifth, ninth and so on digit: "AB:CD:EF:01"
    // becomes "TLS SHA-256 ABCD EF01". The test for more than 0 digits avoids a second space after
    // the prefix.
    if (digits > 0 && digits % 4 == 0) line += ' ';
    line += c;
    digits++;
  }
  return line;
}

// Draws the status rows whenever the status bit is set, even together with other modes. params may
// be null; its frequency then shows as 0.
void ViewStatusInfo(Works* works, const TrxParams* params) {
  UiState& ui = works->ui;
  if ((ui.screenMode.load() & MODE_STATUS) == 0) return;
  Orsasetup* s = works->setup;
  // Showing this page also switches the serial link on. The setting is changed before the thread
  // is started, so the next frame finds '1' and does not start it again.
  if (s->serialLinkEnable.load() == '0') {
    s->serialLinkEnable = '1';
    callStarter(works->starters.StartThreadZOL, works);
  }
  AmpState& amp = works->amp;
  char text[192];
  // Prints whatever the shared text buffer holds, so each row must be formatted before its call. A
  // null caption marks a row that continues the one above.
  auto row = [&](int y, const char* caption) {
    if (caption) put(works, 8, 5, y, caption, WHITE);
    put(works, 8, 180, y, text, WHITE);
  };
  int swMaj, swMin, fwMaj, fwMin, hwMaj, hwMin;
  std::string sn, id2, hw;
  {
    // The lock is held just while the identity bytes are turned into local strings; the formatting
    // and drawing below work on those without it.
    std::lock_guard<std::mutex> lock(amp.identityLock);
    // Page 0: serial number and maker, 16 bytes each; page 1: hardware version.
    sn = printable(amp.eePage0, 16);
    id2 = printable(amp.eePage0 + 16, 16);
    hw = printable(amp.eePage1, sizeof amp.eePage1);
  }
  splitVersion(works->core.swVersion, &swMaj, &swMin);
  splitVersion(amp.microVersion.str(), &fwMaj, &fwMin);
  splitVersion(hw, &hwMaj, &hwMin);
  snprintf(text, sizeof text, "SW ver. %i.%i, FW ver. %i.%i, HW ver. %i.%i", swMaj, swMin, fwMaj, fwMin, hwMaj, hwMin);
  row(110, "VERSION");
  snprintf(text, sizeof text, "%s (%s), TYPE: %s, MAXPOWER: %s", sn.c_str(), id2.c_str(),
           amp.eeConfigByte.load() == '1' ? "USA" : "EU", amp.ampModel.load() == '1' ? "120W" : "60W");
  row(132, "SN");
  snprintf(text, sizeof text, "FWD:%02.01f, RFL:%02.01f , PW:%02.01f, SWR:%02.01f",
           static_cast<double>(amp.powerFwd.load()), static_cast<double>(amp.powerRefl.load()),
           static_cast<double>(amp.powerIn.load()), static_cast<double>(amp.swr.load()));
  row(154, "POWER");
  // With the serial link on, the working frequency is shown, otherwise the measured one. The
  // number in brackets is the one from params.
  long f = s->serialLinkEnable.load() == '1' ? static_cast<long>(works->core.frequency.load())
                                             : static_cast<long>(amp.measuredFrequency.load());
  snprintf(text, sizeof text, "%ldHz(%ld)", f, static_cast<long>(params ? params->frequency : 0));
  row(176, "FREQUENCY");
  float raw = amp.currentRaw.load();
  double amps = static_cast<double>(raw) / 4096.0 * 14.05;
  bool fh = fahrenheit(works);
  snprintf(text, sizeof text,
           fh ? "Current:%05.01fA (%05.01f), Tbrd:%04.02f\u00b0F, Thsk:%04.02f\u00b0F"
              : "Current:%05.01fA (%05.01f), Tbrd:%04.02f\u00b0C, Thsk:%04.02f\u00b0C",
           amps, static_cast<double>(raw), static_cast<double>(temp(works, amp.tempPA.load())),
           static_cast<double>(temp(works, amp.tempSink.load())));
  row(198, "TEMPERATURE");
  snprintf(text, sizeof text, fh ? "CPU:%4.01f\u00b0F, GPU:%4.01f\u00b0F" : "CPU:%2.01f\u00b0C, GPU:%2.01f\u00b0C",
           static_cast<double>(temp(works, works->sys.cpuTemp.load())),
           static_cast<double>(temp(works, works->sys.cpuTemp2.load())));
  row(220, nullptr);
  snprintf(text, sizeof text, fh ? "Set Point Alarm %4.01f\u00b0F, FAN: %i%%" : "Set Point Alarm %04.02f\u00b0C, FAN: %i%%",
           static_cast<double>(temp(works, amp.maxTemperature.load())), amp.fanPercent.load());
  row(242, nullptr);
  snprintf(text, sizeof text, "IP:%s, NetMask:%s ", IP, NetMask);
  row(264, "LAN");
  snprintf(text, sizeof text, "Gateway:%s, DNS:%s ", Gateway, DNS);
  row(286, nullptr);
  snprintf(text, sizeof text, "State 0x%02x 0x%02x,ES:%d,ER:%d", amp.statusFlags[0].load(), amp.statusFlags[1].load(),
           amp.retryTotal.load(), amp.retryStops.load());
  row(308, "STATUS");
  // "Connected" means only that the matching error is not active; nothing is probed here.
  snprintf(text, sizeof text, "%s", ExistError(works, ERR_ZOL_EXTIO) ? "No EXT IO data" : "EXT IO connected");
  row(330, nullptr);
  snprintf(text, sizeof text, "ver. %x, V12: %02.01fV, V15: %02.01fV, Vamp: %02.01fV", ui.tinyVersion.load(),
           static_cast<double>(CalvTensVadcAmp(works, ui.tinyV12.load())),
           static_cast<double>(CalvTensVadcAmp(works, ui.tinyV15.load())),
           static_cast<double>(CalvTensVadcAmp(works, ui.tinyVamp.load())));
  row(352, "AMPL");
  // The remote port's certificate, to compare with what the browser shows.
  std::string fingerprint = works->remote.certFingerprint.str();
  if (!fingerprint.empty()) put(works, 6, 5, 377, CertificateLine(fingerprint).c_str(), WHITE);
  if (ui.screenState.load() == SCR_STATUS) put(works, 8, 320, 400, works->sys.dateTimeText.str().c_str(), WHITE);
}

// Draws the mark only while bit 0 of the second status byte is set, on the plain working screen
// and for view types up to 3. It does not erase anything when the bit clears, so the mark goes
// away only once its background is drawn again.
void ViewStatusTX(Works* works) {
  if (works->core.viewType.load() > 3 || works->ui.screenMode.load() != 0) return;
  if ((works->amp.statusFlags[1].load() & 0x01) == 0) return;
  DrawFilledRect(375, 175, 431, 210, 250, 0, 0, works->display.fb);
  put(works, 8, 390, 200, "TX", WHITE);
}

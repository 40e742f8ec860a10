/*
 * Draws the button bar for each frame and then lets the page functions draw the rest. LoadButtons
 * settles which screen is shown, stateLabels refreshes the label texts that depend on the state,
 * composeBar copies texts and marks into a plain Bar, and showBar passes that to the kept layer
 * with drawBar as its painter. The labels must be refreshed before the bar is composed, because
 * composeBar copies them. The label functions that test the screen write nothing unless theirs is
 * showing.
 */
#include "ui/Screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "amp/AttenuatorLabel.h"
#include "display/Graph.h"
#include "display/Text.h"
#include "state/Works.h"
#include "tuner/TuneWord.h"
#include "tuner/WorkMode.h"
#include "ui/KeptLayers.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/Pages.h"
#include "ui/WorkImage.h"

namespace {

// Pixel columns of one button: the fill, the top frame line, the right frame line and the text
// starts of its two lines. fill1 and top1 are the last columns, and drawBar passes one more as the
// end. The second button fills 133 to 263, with its texts at 143 and 153.
struct Cell {
  int fill0, fill1;
  int top0, top1;
  int right;
  int x1, x2;
};

constexpr Cell CELLS[6] = {
    {0, 130, 1, 130, 130, 20, 25},       {133, 263, 134, 263, 263, 143, 153}, {266, 396, 267, 396, 396, 276, 286},
    {399, 529, 400, 530, 529, 409, 419}, {532, 662, 533, 663, 662, 542, 552}, {665, 799, 666, 799, 799, 675, 695},
};

constexpr int BAR_TOP = 420;
constexpr int BAR_BOTTOM = 479;
constexpr int LINE1_Y = 445;
constexpr int LINE2_Y = 472;

bool onScreen(Works* works, int screen) { return works->ui.screenState.load() == screen; }

// The attribute lets the compiler check the arguments against the format: fmt is parameter 5 and
// its values start at 6.
void label(Works* works, int screen, int button, int line, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
void label(Works* works, int screen, int button, int line, const char* fmt, ...) {
  char text[LABEL_SIZE * 2];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  SetButtonLabel(works, screen, button, line, text);
}

// The bar as one frame draws it: the long-press marks and the texts in
// their drawing order. Plain bytes (no padding, zeroed first), so that the
// bytes are the key of the kept layer.
struct BarText {
  int slot, x, y;
  char text[LABEL_SIZE * 2];
};
struct Bar {
  int marks;
  int count;
  BarText texts[LABEL_LINES];
};

// Does not check for room. composeBar adds exactly twelve texts, two for each of six buttons, so
// LABEL_LINES must not be less than twelve. The label goes through "%s", so a percent sign in it
// stays plain text.
void addText(Bar& bar, int slot, int x, int y, const char* s) {
  BarText& t = bar.texts[bar.count++];
  t.slot = slot;
  t.x = x;
  t.y = y;
  snprintf(t.text, sizeof t.text, "%s", s);
}

Bar composeBar(Works* works, int screen, const ButtonBarLabels& entry) {
  Bar bar;
  // Also clears the bytes behind each text's end; left over from the stack, they would make equal
  // bars look different.
  memset(&bar, 0, sizeof bar);
  bar.marks = entry.longPressMarks;
  const MenuItem& item = MenuItemOf(works->ui.menuPage.load());
  for (int b = 0; b < 5; b++) {
    // On the edit screen a page that is not an address page has blank second and third buttons.
    // They are still added as spaces, so the count stays the same.
    if (screen == SCR_EDIT && item.addressField == 0 && (b == 1 || b == 2)) {
      int x = b == 1 ? 143 : 286;
      addText(bar, 0, x, LINE1_Y, " ");
      addText(bar, 1, x, LINE2_Y, " ");
      continue;
    }
    // Each button has two neighbouring entries in labels: b = 3 takes 6 and 7.
    addText(bar, 0, CELLS[b].x1, LINE1_Y, entry.labels[b * 2]);
    addText(bar, 1, CELLS[b].x2, LINE2_Y, entry.labels[b * 2 + 1]);
  }
  // The sixth button is decided in order: an error on the main or tune screen, then a locked menu
  // page, then its normal labels 10 and 11. VerifyError is not called on other screens.
  if ((screen == SCR_MAIN || screen == SCR_TUNE) && VerifyError(works)) {
    addText(bar, 0, 690, LINE1_Y, "RESET");
    addText(bar, 1, 695, LINE2_Y, " Error ");
  } else if (screen == SCR_MENU && item.locked) {
    addText(bar, 0, 685, LINE1_Y, " ");
    addText(bar, 1, 715, LINE2_Y, " ");
  } else {
    addText(bar, 0, 675, LINE1_Y, entry.labels[10]);
    addText(bar, 1, 695, LINE2_Y, entry.labels[11]);
  }
  return bar;
}

constexpr int FILL = 40, FRAME = 120;

void drawBar(FbContext* fb, const Bar& bar) {
  for (const Cell& c : CELLS) DrawFilledRect(c.fill0, BAR_TOP, c.fill1 + 1, BAR_BOTTOM + 1, FILL, FILL, FILL, fb);
  // The long-press marks are two rows thick at the bottom of the first button (0x01) and the sixth
  // (0x20). They must follow the fills, which cover the same rows.
  for (int y : {478, 479}) {
    if (bar.marks & 0x01) DrawHorizontalLine(2, y, 129, 250, 150, 0, fb);
    if (bar.marks & 0x20) DrawHorizontalLine(667, y, 798, 250, 150, 0, fb);
  }
  for (const Cell& c : CELLS) {
    DrawHorizontalLine(c.top0, BAR_TOP, c.top1 + 1, FRAME, FRAME, FRAME, fb);
    DrawLine(c.right, BAR_TOP, c.right, BAR_BOTTOM, FRAME, FRAME, FRAME, fb);
  }
  for (int i = 0; i < bar.count; i++) {
    const BarText& t = bar.texts[i];
    putString(t.slot, t.x, t.y, t.text, 250, 150, 0, fb);
  }
}

void showBar(FbContext* fb, const Bar& bar) {
  KeptText texts[LABEL_LINES];
  for (int i = 0; i < bar.count; i++) texts[i] = {bar.texts[i].slot, bar.texts[i].x, bar.texts[i].y, bar.texts[i].text};
  // Reused: no allocation a frame.
  thread_local std::string key;
  // The length is given because the bytes contain zeros. Any change of a text, position or mark
  // gives another key.
  key.assign(reinterpret_cast<const char*>(&bar), sizeof bar);
  // The painter holds the bar by reference, so it may run only during this call; the bar is a
  // temporary of LoadButtons.
  ShowKept(fb, LAYER_BAR, BAR_TOP, BAR_BOTTOM, key, texts, bar.count, [fb, &bar] { drawBar(fb, bar); });
}

// Only the screen now showing is refreshed; screens not listed keep the labels they have.
void stateLabels(Works* works) {
  switch (works->ui.screenState.load()) {
    case SCR_MAIN: {
      // The antenna is stored from 0 and shown from 1.
      label(works, SCR_MAIN, 3, 1, "     %d", works->amp.antenna.load() + 1);
      SetAttenuatorLabel(works);
      SetModeWorkLabel(works);
      label(works, SCR_MAIN, 6, 1, "    %d", works->core.viewType.load());
      break;
    }
    case SCR_TUNE:
      LabelByPassATU(works);
      LabelTuneKeys(works);
      break;
    case SCR_COPY_BANK:
      LblCOPY(works);
      break;
    case SCR_RESET_BANK:
      LblRESET(works);
      break;
    case SCR_SAVE_TUNE:
      LabelSAVEATU(works);
      break;
    case SCR_MANUAL:
      ImpostaLblManuale(works);
      break;
    case SCR_MEM_TABLE:
      LblMenuAntenna(works);
      break;
    default:
      break;
  }
}

}  // namespace

void SetModeWorkLabel(Works* works) {
  if (onScreen(works, SCR_MAIN)) label(works, SCR_MAIN, 1, 1, "BANK%i", works->config.numBanco.load());
}

// The not-installed bit is tested first, so it hides the bypass state.
void LabelByPassATU(Works* works) {
  if (!onScreen(works, SCR_TUNE)) return;
  if (works->tuner.tuneEnabled.load() & 0x80)
    SetButtonLabel(works, SCR_TUNE, 4, 1, "NotInst");
  else
    SetButtonLabel(works, SCR_TUNE, 4, 1, works->tuner.tunerBypass.load() ? "   ByP" : "   On");
}

// A fine tune request of 1 puts the state on button 2, otherwise on button 3; only one of the two
// is written in a call.
void LabelTuneKeys(Works* works) {
  if (!onScreen(works, SCR_TUNE)) return;
  int key = works->tuner.tuneFineRequest.load() == 1 ? 2 : 3;
  SetButtonLabel(works, SCR_TUNE, key, 1, works->tuner.tuneState.load() != 0 ? "    On" : "   Off");
}

void LabelSAVEATU(Works* works) {
  if (!onScreen(works, SCR_SAVE_TUNE)) return;
  label(works, SCR_SAVE_TUNE, 2, 1, "   %i", works->ui.saveBank.load());
  label(works, SCR_SAVE_TUNE, 3, 1, "     %i", works->ui.saveAntenna.load() + 1);
}

void LblCOPY(Works* works) {
  if (!onScreen(works, SCR_COPY_BANK)) return;
  label(works, SCR_COPY_BANK, 2, 1, "    %i", works->ui.copyOrigin.load());
  label(works, SCR_COPY_BANK, 3, 1, "    %i", works->ui.copyDest.load());
}

void LblRESET(Works* works) {
  if (!onScreen(works, SCR_RESET_BANK)) return;
  int target = works->ui.resetTarget.load();
  // A target equal to maxBank is one past the last bank and stands for all of them: with maxBank
  // 5, 0 to 4 are single banks and 5 shows ALL.
  if (target == works->config.maxBank.load())
    SetButtonLabel(works, SCR_RESET_BANK, 2, 1, "  ALL");
  else
    label(works, SCR_RESET_BANK, 2, 1, "    %i", target);
}

void LblMenuAntenna(Works* works) {
  if (!onScreen(works, SCR_MEM_TABLE)) return;
  // Starts as a blank because GetLblInterface writes nothing for an index outside 0 to 2, and the
  // label is set either way.
  char name[LABEL_SIZE] = " ";
  GetLblInterface(works->trx.modeWorkIdx.load(), name);
  SetButtonLabel(works, SCR_MEM_TABLE, 2, 1, name);
}

void ImpostaLblManuale(Works* works) {
  if (!onScreen(works, SCR_MANUAL)) return;
  label(works, SCR_MANUAL, 3, 1, "     %u", static_cast<unsigned>(works->tuner.tuneL.load()));
  label(works, SCR_MANUAL, 5, 1, "     %u", static_cast<unsigned>(works->tuner.tuneC.load()));
  int mode = DecodeModoFromTuneval(works->tuner.tuneWord.load());
  SetButtonLabel(works, SCR_MANUAL, 1, 1, mode == 1 ? "CL" : mode == 2 ? "LC" : "ByP");
}

void GetLblInterface(int index, char* dest) {
  if (index < 0 || index > 2) return;
  // dest must have room for eight bytes; longer names are cut to seven characters.
  snprintf(dest, 8, "%s", MODEwork[index]);
}

// Returns 1 only when the status page was open, so the caller can tell whether anything was
// closed.
int EscFromStatus(Works* works) {
  UiState& ui = works->ui;
  if ((ui.screenMode.load() & MODE_STATUS) == 0) return 0;
  ui.screenMode.fetch_and(static_cast<uint8_t>(~MODE_STATUS));
  SetWorkImg(works);
  return 1;
}

void LoadButtons(Works* works, const TrxParams* params) {
  UiState& ui = works->ui;
  // A device that failed to open is answered on the prompt screen.
  if (works->core.openError.load() > 0 && ui.screenState.load() == SCR_MAIN) ui.screenState = SCR_DEVICE_ERROR;
  // Read after the possible switch to the prompt screen, so the labels and the bar already belong
  // to that screen in this frame.
  int screen = ui.screenState.load();
  stateLabels(works);
  showBar(works->display.fb, composeBar(works, screen, GetScreenLabels(screen)));
  DrawParameters(works);
  DrawError(works);
  ViewStatusInfo(works, params);
  ViewStatusTX(works);
}

/*
 * Brings a logged-in client's picture of the station up to date by comparing the live state with a
 * record of what this connection has already been sent. ConsoleAfterFrame runs the keying tick,
 * checks that the client is authorised and starts a new record when the connection serial changes.
 * It then passes the record to tellOperating for the small JSON facts and, while the panel is
 * open, to panelFrames for the picture. The record and the panel view live in function statics, so
 * they persist between calls, and a second thread must not enter here.
 */
#include "remote/ConsoleOperating.h"

#include <string>
#include <vector>

#include "remote/Json.h"
#include "remote/Frames.h"
#include "remote/PanelView.h"
#include "remote/RemoteKeying.h"
#include "state/Works.h"
#include "ui/PanelControls.h"
#include "ui/Pages.h"

namespace {

// The supervisor's thread alone runs this: what the connection was told.
struct Told {
  uint32_t serial = 0;
  // True until the first tellOperating pass of a connection ends. It forces the control state, the
  // keyed state and the operator message out even when they equal the defaults here.
  bool fresh = true;
  int controlOn = -1;
  std::string message;
  uint32_t controlDone = 0;
  uint32_t panelOpens = 0;
};

void sendJson(Works* works, const std::string& text) { sendWebSockTextFrame(works, text.data(), text.size()); }

void tellOperating(Works* works, Told& told) {
  RemoteState& remote = works->remote;
  UiState& ui = works->ui;
  int controlOn = remote.remoteControlOn.load();
  if (told.fresh || controlOn != told.controlOn) {
    sendJson(works, std::string("{\"control\":{\"remote\":") + (controlOn ? "true" : "false") +
                        ",\"timeout\":" + std::to_string(remote.txTimeoutS.load()) + "}}");
    told.controlOn = controlOn;
  }
  if (told.fresh) sendConsoleKeyed(works);
  const char* m = OperatorMessage(works);
  // Null and empty text become the same string, so going from one to the other sends nothing.
  // Keeping a copy compares the words themselves, not the pointer.
  std::string message = m != nullptr ? m : "";
  if (told.fresh || message != told.message) {
    std::string text = "{\"message\":";
    JsonString(text, message.c_str());
    sendJson(works, text + "}");
    told.message = message;
  }
  uint32_t done = ui.controlDone.load();
  // A fresh connection only records the counter, so a result from before its login is not told to
  // it. If several controls finish between two passes, the counter differs once and one result
  // goes out.
  if (!told.fresh && done != told.controlDone) {
    char result[96];
    ui.controlResult.get(result, sizeof result);
    std::string text = "{\"control\":{\"done\":";
    JsonString(text, PanelControlName(ui.controlDoneCode.load()));
    text += ",\"message\":";
    JsonString(text, result);
    sendJson(works, text + "}}");
  }
  // Recorded on fresh passes too; otherwise the second pass would report an old result as new.
  told.controlDone = done;
  told.fresh = false;
}

// One pass of the panel view: what changed, in rectangles, while there is
// room for them.
void panelFrames(Works* works, PanelView& view, Told& told) {
  RemoteState& remote = works->remote;
  FbContext* fb = works->display.fb;
  uint32_t opens = remote.panelOpens.load();
  // A count of openings, not the open flag, is compared: a panel closed and reopened between two
  // passes still restarts the view and gets its size again ahead of the rectangles.
  if (opens != told.panelOpens) {
    told.panelOpens = opens;
    view.restart();
    view.collect(fb);
    sendJson(works, "{\"panel\":{\"width\":" + std::to_string(view.width()) +
                        ",\"height\":" + std::to_string(view.height()) + "}}");
  } else {
    view.collect(fb);
  }
  std::vector<uint8_t> payload;
  while (view.pending()) {
    int unsent = clientUnsentBytes(works);
    // Asked again before each rectangle, because the previous one may have filled the queue. A
    // negative count ends the pass too. What is still pending waits for the next frame.
    if (unsent < 0 || unsent > PANEL_UNSENT_MAX) return;
    size_t pixels = PANEL_RECT_PIXELS;
    bool made = view.next(payload, pixels);
    // Too large an encoding is made again with a quarter of the pixels: 16384, then 4096, then
    // 1024. At one tile's area the loop stops, and the rectangle goes out whatever its size, so
    // the view cannot stall on it.
    while (made && payload.size() > static_cast<size_t>(PANEL_RECT_BYTES) && pixels > PANEL_TILE * PANEL_TILE) {
      pixels /= 4;
      made = view.next(payload, pixels);
    }
    if (!made) return;
    bool ok = sendWebSockPanelFrame(works, payload.data(), payload.size());
    // The view hears of failure as well as success, and before the return, since next() alone does
    // not say whether the rectangle left.
    view.sent(ok);
    if (!ok) return;
  }
}

}  // namespace

void ConsoleAfterFrame(Works* works, uint64_t nowMs) {
  // Runs ahead of the client checks below, so keying is ticked even when nobody is logged in.
  RemoteKeyingTick(works, nowMs);
  static Told told;
  static PanelView view;
  RemoteState& remote = works->remote;
  if (remote.clientAuthorized.load() == 0 || remote.clientStandard.load() == 0) return;
  uint32_t serial = remote.connectionSerial.load();
  if (serial != told.serial) {
    told = Told{};
    told.serial = serial;
    // The count starts from the present value, so openings made under an earlier connection do not
    // look like a new one.
    told.panelOpens = remote.panelOpens.load();
  }
  tellOperating(works, told);
  if (remote.panelOpen.load() != 0) panelFrames(works, view, told);
}

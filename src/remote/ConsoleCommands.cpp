#include "remote/ConsoleCommands.h"

#include <cstring>

#include "platform/Log.h"
#include "remote/Json.h"
#include "remote/Frames.h"
#include "remote/RemoteKeying.h"
#include "state/Works.h"
#include "ui/PanelControls.h"
#include "ui/RemoteButtons.h"

namespace {

struct Reader {
  const char* p;
  const char* end;
  void blanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
  }
  bool take(char c) {
    blanks();
    if (p >= end || *p != c) return false;
    p++;
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    while (p < end && *p != '"') {
      // The console's words need no escapes: one is refused, not guessed.
      if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20 || out.size() >= 32) return false;
      out += *p++;
    }
    return take('"');
  }
  bool word(const char* w) {
    size_t n = strlen(w);
    if (static_cast<size_t>(end - p) < n || memcmp(p, w, n) != 0) return false;
    p += n;
    return true;
  }
  bool boolean(bool& out) {
    blanks();
    if (word("true")) return out = true, true;
    if (word("false")) return out = false, true;
    return false;
  }
  bool integer(long& out) {
    blanks();
    bool negative = take('-');
    if (p >= end || *p < '0' || *p > '9') return false;
    long v = 0;
    for (int digits = 0; p < end && *p >= '0' && *p <= '9'; digits++) {
      if (digits >= 9) return false;
      v = v * 10 + (*p++ - '0');
    }
    out = negative ? -v : v;
    return true;
  }
};

bool objectValue(Reader& r, ConsoleCommand& c) {
  if (!r.take('{')) return false;
  if (r.take('}')) return true;
  do {
    std::string name;
    if (!r.string(name) || !r.take(':')) return false;
    if (name == "button") {
      if (!r.integer(c.button)) return false;
      c.hasButton = true;
    } else if (name == "down") {
      if (!r.boolean(c.down)) return false;
      c.hasDown = true;
    } else {
      return false;
    }
  } while (r.take(','));
  return r.take('}');
}

// The control's answer to the console: what was done and what it said.
void tellControl(Works* works, const char* done, const char* message) {
  std::string text = "{\"control\":{\"done\":";
  JsonString(text, done);
  text += ",\"message\":";
  JsonString(text, message);
  text += "}}";
  sendWebSockTextFrame(works, text.data(), text.size());
}

const char* const CONTROL_OFF = "remote control is off at the station";

}  // namespace

ConsoleCommand ParseConsoleCommand(const char* text, size_t n) {
  ConsoleCommand c;
  Reader r{text, text + n};
  if (!r.take('{') || !r.string(c.key) || !r.take(':')) return c;
  r.blanks();
  if (r.p < r.end && *r.p == '{') {
    if (!objectValue(r, c)) return c;
    c.kind = ConsoleCommand::Object;
  } else if (r.p < r.end && *r.p == '"') {
    if (!r.string(c.text)) return c;
    c.kind = ConsoleCommand::Text;
  } else if (r.boolean(c.flag)) {
    c.kind = ConsoleCommand::Bool;
  } else if (r.integer(c.number)) {
    c.kind = ConsoleCommand::Number;
  } else {
    return c;
  }
  if (!r.take('}')) return c;
  r.blanks();
  c.valid = r.p == r.end;
  return c;
}

bool ConsoleCommandFrame(Works* works, const char* text, size_t n) {
  if (n == 0 || text[0] != '{') return false;
  ConsoleCommand c = ParseConsoleCommand(text, n);
  RemoteState& remote = works->remote;
  const bool controlOn = remote.remoteControlOn.load() != 0;
  if (c.valid && c.key == "ptt" && c.kind == ConsoleCommand::Bool) {
    const char* why = "";
    if (RemotePushToTalk(works, c.flag, &why) != 0) tellControl(works, "ptt", why);
  } else if (c.valid && c.key == "panel" && c.kind == ConsoleCommand::Bool) {
    if (c.flag && remote.panelOpen.load() == 0) remote.panelOpens++;
    remote.panelOpen = c.flag ? 1 : 0;
  } else if (c.valid && c.key == "press" && c.kind == ConsoleCommand::Object && c.hasButton && c.hasDown) {
    if (!controlOn) {
      if (c.down) tellControl(works, "press", CONTROL_OFF);
    } else if (!RemoteButton(works, static_cast<int>(c.button), c.down)) {
      logError("console press of button %ld refused: buttons are 1 to 6", c.button);
    }
  } else if (c.valid && c.key == "control" && c.kind == ConsoleCommand::Text && PanelControlCode(c.text.c_str())) {
    if (!controlOn)
      tellControl(works, c.text.c_str(), CONTROL_OFF);
    else if (!AskPanelControl(works, PanelControlCode(c.text.c_str())))
      tellControl(works, c.text.c_str(), "the last control is still being done");
  } else {
    logError("console command of %zu bytes not understood", n);
  }
  return true;
}

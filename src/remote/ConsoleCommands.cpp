/*
 * Turns a JSON text frame from the console into one action at the station. The parser fills a
 * ConsoleCommand as it goes and marks it valid only as its last step, so the dispatcher tests
 * valid before key, kind or value. Push-to-talk, panel view, presses and named controls then
 * branch to their handlers. Refusals that concern the operator go back as a control frame, while
 * frames that make no sense are only logged.
 */
#include "remote/ConsoleCommands.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/Log.h"
#include "remote/Json.h"
#include "remote/Frames.h"
#include "remote/RemoteKeying.h"
#include "state/Works.h"
#include "ui/PanelControls.h"
#include "ui/RemoteButtons.h"

namespace {

// The console's words are short and need no escapes: a word that holds a
// character one would need is refused, not guessed at.
bool plainWord(const std::string& w) {
  return w.size() <= 32 && w.find_first_of("\"\\") == std::string::npos;
}

// A whole number of at most nine digits, as the console sends.
bool wholeNumber(const JsonMember& m, long& out) {
  // The size test precedes the cast, so the value fits even a 32-bit long: 999999999 passes, 1e9
  // and 2.5 do not. NaN differs from its own floor and is refused too.
  if (m.kind != JsonMember::Number || m.number != std::floor(m.number) || std::fabs(m.number) >= 1e9) return false;
  out = static_cast<long>(m.number);
  return true;
}

// A press's members: "button" (a whole number) and "down" (true or false).
bool pressMembers(const std::vector<JsonMember>& members, ConsoleCommand& c) {
  for (const JsonMember& m : members) {
    if (m.key == "button" && wholeNumber(m, c.button)) {
      c.hasButton = true;
    } else if (m.key == "down" && m.kind == JsonMember::Bool) {
      c.down = m.boolean;
      c.hasDown = true;
    } else {
      return false;
    }
  }
  // A missing member is no failure here; hasButton and hasDown carry it to ConsoleCommandFrame,
  // which acts on a press only with both.
  return true;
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
  std::vector<JsonMember> members;
  if (!ParseFlatObject(reinterpret_cast<const uint8_t*>(text), n, members, 1) || members.size() != 1) return c;
  const JsonMember& m = members[0];
  if (!plainWord(m.key)) return c;
  switch (m.kind) {
    case JsonMember::Object:
      if (!pressMembers(m.members, c)) return c;
      c.kind = ConsoleCommand::Object;
      break;
    case JsonMember::String:
      if (!plainWord(m.text)) return c;
      c.text = m.text;
      c.kind = ConsoleCommand::Text;
      break;
    case JsonMember::Bool:
      c.flag = m.boolean;
      c.kind = ConsoleCommand::Bool;
      break;
    case JsonMember::Number:
      if (!wholeNumber(m, c.number)) return c;
      c.kind = ConsoleCommand::Number;
      break;
    case JsonMember::Null:
      return c;
  }
  c.key = m.key;
  c.valid = true;
  return c;
}

bool ConsoleCommandFrame(Works* works, const char* text, size_t n) {
  // False leaves the frame to the caller's other text forms. After an opening brace the answer is
  // true even for a command that fails, so it is not tried as anything else.
  if (n == 0 || text[0] != '{') return false;
  ConsoleCommand c = ParseConsoleCommand(text, n);
  RemoteState& remote = works->remote;
  const bool controlOn = remote.remoteControlOn.load() != 0;
  if (c.valid && c.key == "ptt" && c.kind == ConsoleCommand::Bool) {
    const char* why = "";
    if (RemotePushToTalk(works, c.flag, &why) != 0) tellControl(works, "ptt", why);
  } else if (c.valid && c.key == "panel" && c.kind == ConsoleCommand::Bool) {
    // Counts changes from closed to open: a repeated true adds nothing, and since AdmitClient
    // closes the view, a new client's first opening counts.
    if (c.flag && remote.panelOpen.load() == 0) remote.panelOpens++;
    remote.panelOpen = c.flag ? 1 : 0;
  } else if (c.valid && c.key == "press" && c.kind == ConsoleCommand::Object && c.hasButton && c.hasDown) {
    if (!controlOn) {
      // Only the press is answered; its release is dropped silently, so one click gives one
      // message.
      if (c.down) tellControl(works, "press", CONTROL_OFF);
    } else if (!RemoteButton(works, static_cast<int>(c.button), c.down)) {
      logError("console press of button %ld refused: buttons are 1 to 6", c.button);
    }
  } else if (c.valid && c.key == "control" && c.kind == ConsoleCommand::Text && PanelControlCode(c.text.c_str())) {
    // A word without a control code does not get here: it falls through to the log line below.
    if (!controlOn)
      tellControl(works, c.text.c_str(), CONTROL_OFF);
    else if (!AskPanelControl(works, PanelControlCode(c.text.c_str())))
      tellControl(works, c.text.c_str(), "the last control is still being done");
  } else {
    logError("console command of %zu bytes not understood", n);
  }
  return true;
}

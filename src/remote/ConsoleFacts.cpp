#include "remote/ConsoleFacts.h"

#include <cstdio>

#include "alarms/ErrorList.h"
#include "remote/Frames.h"
#include "state/Works.h"

void putJsonText(std::string& out, const char* text) {
  out += '"';
  for (const char* p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string ConsoleFacts(Works* works) {
  std::string out = "{\"rating\":";
  out += works->amp.ampModel.load() == '1' ? "120" : "60";
  out += ",\"cat\":";
  out += CatRelayOn(works) ? "true" : "false";
  out += ",\"errors\":[";
  for (int code = 0; code < ERROR_CODES; code++) {
    ErrorEntry e;
    if (CopyErrorEntry(works, code, &e) != 0) e = ErrorEntry{};
    e.line1[sizeof e.line1 - 1] = 0;
    e.line2[sizeof e.line2 - 1] = 0;
    if (code) out += ',';
    out += '[';
    putJsonText(out, e.line1);
    out += ',';
    putJsonText(out, e.line2);
    out += ',' + std::to_string(e.marks) + ']';
  }
  out += "]}";
  return out;
}

bool CatRelayOn(Works* works) { return works->setup->EnableCAT.load() == '1' && works->trx.catFD.load() >= 0; }

void sendConsoleLiveFacts(Works* works) {
  // The supervisor's thread alone calls this: what was told, to which
  // connection.
  static uint32_t toldSerial = 0;
  static int toldCat = -1;
  if (works->remote.clientAuthorized.load() == 0 || works->remote.clientStandard.load() == 0) return;
  uint32_t serial = works->remote.connectionSerial.load();
  int cat = CatRelayOn(works) ? 1 : 0;
  if (serial == toldSerial && cat == toldCat) return;
  std::string text = std::string("{\"cat\":") + (cat ? "true" : "false") + "}";
  if (!sendWebSockTextFrame(works, text.data(), text.size())) return;
  toldSerial = serial;
  toldCat = cat;
}

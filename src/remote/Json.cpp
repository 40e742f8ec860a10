/*
 * Writes JSON pieces onto a string and reads small JSON objects from a byte buffer. The two
 * writers append to the caller's string and leave braces, commas and keys to the caller. Reading
 * is one pass of recursive descent: ParseFlatObject() starts a Reader, whose object() and value()
 * call each other while nesting lasts. A failed step may leave the cursor moved and the output
 * half filled, so failure ends the whole parse and ParseFlatObject() empties the result.
 */
#include "remote/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void JsonString(std::string& out, const char* text) {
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

void JsonNumber(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[48];
  snprintf(text, sizeof text, "%.*f", decimals < 0 ? 0 : decimals > 9 ? 9 : decimals, value);
  std::string t = text;
  // Zeros are stripped only behind a decimal point, so 100 stays "100". With two decimals, 1.5
  // goes from "1.50" to "1.5", 2 from "2.00" to "2", and -0.001 from "-0.00" through "-0" to "0".
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  if (t == "-0") t = "0";
  out += t;
}

namespace {

struct Reader {
  const uint8_t* p;
  const uint8_t* end;

  void space() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
  }
  bool take(char c) {
    space();
    if (p >= end || *p != static_cast<uint8_t>(c)) return false;
    p++;
    return true;
  }
  // The character after the word is not checked here: in "truex" the x then fails object(), which
  // wants a comma or a closing brace.
  bool word(const char* w) {
    size_t n = strlen(w);
    if (static_cast<size_t>(end - p) < n || memcmp(p, w, n) != 0) return false;
    p += n;
    return true;
  }
  // A string of printable ASCII with the simple escapes; \u only below 0x80.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (p < end) {
      uint8_t c = *p++;
      if (c == '"') return true;
      if (c < 0x20 || c > 0x7E) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p >= end) return false;
      uint8_t e = *p++;
      const char* simple = "\"\\/";
      // strchr() also finds the terminating zero, so a zero byte must be ruled out separately;
      // number() does the same.
      if (strchr(simple, e) != nullptr && e != 0) {
        out += static_cast<char>(e);
      } else if (e == 'u') {
        if (end - p < 4) return false;
        char hex[5] = {};
        memcpy(hex, p, 4);
        char* stop = nullptr;
        long v = strtol(hex, &stop, 16);
        if (stop != hex + 4 || v < 0x20 || v > 0x7E) return false;
        out += static_cast<char>(v);
        p += 4;
      } else {
        return false;
      }
      if (out.size() > 256) return false;
    }
    return false;
  }
  bool number(double& out) {
    const uint8_t* start = p;
    while (p < end && (strchr("+-0123456789.eE", *p) != nullptr) && *p != 0) p++;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 || n > 32) return false;
    // The input has no ending zero, so strtod() works on a zero-filled copy. It must use up the
    // whole run: "1-2" stops after the 1 and is refused, as is "1e999", which is not finite.
    char text[40] = {};
    memcpy(text, start, n);
    char* stop = nullptr;
    out = strtod(text, &stop);
    return stop == text + n && std::isfinite(out);
  }
  bool value(JsonMember& m, int nesting) {
    space();
    if (p >= end) return false;
    // At nesting 0 a brace falls through to number(), which finds no digits and fails.
    if (*p == '{' && nesting > 0) {
      m.kind = JsonMember::Object;
      return object(m.members, nesting - 1);
    }
    if (*p == '"') {
      m.kind = JsonMember::String;
      return string(m.text);
    }
    if (word("true") || word("false")) {
      m.kind = JsonMember::Bool;
      // Both words end in "e"; the letter before it is "u" only in "true".
      m.boolean = p[-1] == 'e' && p[-2] == 'u';
      return true;
    }
    if (word("null")) {
      m.kind = JsonMember::Null;
      return true;
    }
    m.kind = JsonMember::Number;
    return number(m.number);
  }
  bool object(std::vector<JsonMember>& out, int nesting) {
    if (!take('{')) return false;
    if (take('}')) return true;
    bool ok;
    do {
      JsonMember m;
      // A seventeenth member fails the object. Repeated keys are kept as separate members.
      ok = string(m.key) && take(':') && value(m, nesting) && out.size() < 16;
      // A comma demands another member, so {"a":1,} is refused.
      if (ok) out.push_back(std::move(m));
    } while (ok && take(','));
    return ok && take('}');
  }
};

}  // namespace

bool ParseFlatObject(const uint8_t* text, size_t length, std::vector<JsonMember>& out, int nesting) {
  out.clear();
  Reader r{text, text + length};
  bool ok = r.object(out, nesting);
  r.space();
  // Only white space may follow the closing brace.
  ok = ok && r.p == r.end;
  if (!ok) out.clear();
  return ok;
}

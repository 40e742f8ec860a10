// The console's own commands to the station: JSON text frames of one key
// each, from a standard client after the password.
//   {"ptt":true|false}                          push-to-talk down / up
//   {"panel":true|false}                        the panel view open / closed
//   {"press":{"button":1..6,"down":true|false}} a panel button down / up
//   {"control":"operate"|"standby"|"antenna"|"tune"|"abort"|"reset"}
// Anything else is refused with a log line; nothing in it is trusted.
#pragma once

#include <cstddef>
#include <string>

struct Works;

// What a command frame says, parsed: one member, whose value is true or
// false, a whole number, a word, or a press's object.
struct ConsoleCommand {
  bool valid = false;
  std::string key;
  // The value: a boolean, an integer, a string, or an object's "button"
  // and "down".
  enum Kind { None, Bool, Number, Text, Object } kind = None;
  bool flag = false;
  long number = 0;
  std::string text;
  long button = 0;
  bool down = false;
  bool hasButton = false, hasDown = false;
};
ConsoleCommand ParseConsoleCommand(const char* text, size_t n);

// True when the text frame is one of the console's commands (a JSON
// object); it is then acted on (on the server's thread).
bool ConsoleCommandFrame(Works* works, const char* text, size_t n);

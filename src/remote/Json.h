// The little JSON the console's text frames need: objects written by the
// station, and the flat objects a standard client sends back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Appends text as a JSON string: every byte outside printable ASCII, and
// every character that could end the string or a tag around it, escaped.
void JsonString(std::string& out, const char* text);
// Appends a number with at most `decimals` decimals (no trailing zeros);
// what is no finite number is written as null.
void JsonNumber(std::string& out, double value, int decimals);

struct JsonMember {
  enum Kind { String, Number, Bool, Null, Object };
  std::string key;
  Kind kind = Null;
  std::string text;   // a string's value (escapes resolved, ASCII only)
  double number = 0;  // a number's
  bool boolean = false;
  std::vector<JsonMember> members;  // an object's, in their order
};

// Reads a flat object ({"key":value,...}: strings, numbers, true, false,
// null; no nested values) filling out. With nesting above 0 a value may
// also be an object of the same kind, that many levels down (the
// console's {"press":{"button":3,"down":true}} needs one). False, with out
// left empty, for anything else, so a frame is taken whole or not at all.
bool ParseFlatObject(const uint8_t* text, size_t length, std::vector<JsonMember>& out, int nesting = 0);

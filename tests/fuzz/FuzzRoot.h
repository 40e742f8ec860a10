// What every fuzz target shares: a station root of its own (a fresh
// directory, made once per process), a fresh record per run, and the check
// that stops the run when a property fails (libFuzzer keeps the input that
// did it; the replay executable fails its test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct Station;

namespace fuzz {

// The root's directory; made, and the controller pointed at it, on first use.
const std::string& root();
// Empties the directories the parsers read and write (opt/set, mnt).
void clearConfig();
// Writes bytes as the file at a board path ("/opt/set/setup.txt").
void writeFile(const char* boardPath, const uint8_t* data, size_t size);
void writeFile(const char* boardPath, const std::string& text);
std::string readFile(const char* boardPath);
// main's record with its companions and defaults, as at start-up.
std::unique_ptr<Station> freshStation();

// Stops with the property's text when ok is false.
void check(bool ok, const char* property);

}  // namespace fuzz

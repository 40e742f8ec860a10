// The spectrum as a standard client (the console) sees and drives it:
// which source feeds it (or none), the divider, and where its bins lie in
// frequency, so that the page can draw an axis and mark the transceiver;
// and the client's own commands (text frames after the password).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Works;

// Where a line's bins lie: bin i is at lowHz + i * binHz.
struct SpectrumAxis {
  const char* source = "off";  // "off", "serial", "usb854", "usb1706"
  // Its producer runs: the serial link (work mode 1) or the USB stream
  // (EnableFFT); without it no line comes.
  bool running = false;
  int bins = 0;
  double centreHz = 0;
  double binHz = 0;
  double lowHz = 0;
};
SpectrumAxis ConsoleSpectrumAxis(Works* works);

// {"spectrum":{"source":"usb854","running":true,"divide":4,"bins":854,"centre":14074000,"low":13993937.5,
//  "binHz":187.5}}
std::string ConsoleSpectrumFrame(Works* works);

// A standard client's JSON command: {"spectrum":"off"|"serial"|"usb854"|"usb1706"}, {"divide":N} (1..1000),
// {"qsy":HZ} (the transceiver's active VFO to HZ through the CAT relay: a whole number of Hz on the
// line being shown). Refusals are told as {"refused":{"command":"qsy","why":"..."}}. False when the
// client is no standard one or the text is no JSON object with one of these keys (other commands
// are then asked).
bool ConsoleSpectrumCommand(Works* works, const uint8_t* text, size_t length);

// The serial link's line goes to the client: always to the legacy client;
// to a standard client one line in the divider's count, as the USB
// stream's blocks are. The serial link's thread alone calls it.
bool SerialLineForClient(Works* works);

// The CAT text that moves the active VFO (0 the first) to hz: "FA00014074000;".
std::string FrequencyWord(int activeVfo, uint32_t hz);

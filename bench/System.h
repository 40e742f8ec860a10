// The board's system image as far as the bench plays it beyond the stand-in
// commands: what the status command and the update scripts answer, and the
// service keyboard, a FIFO at dev/input/by-id/bench-event-kbd.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Station;

inline constexpr const char* kKeyboardFifo = "dev/input/by-id/bench-event-kbd";

// Makes the keyboard's FIFO (idempotent). 0, or -1 with *error set.
int layoutKeyboard(const std::filesystem::path& root, std::string* error);

// "system versions SW FW" (newest software "MM.mmm" and firmware "MMM.mmm"
// that my_rumo reports), "system link up|down" (its connection text),
// "system update [normal|service] ok|silent|error CODE MESSAGE..." (what
// getpack.sh or getpack2.sh prints). Returns the answer line.
std::string systemControl(const Station& station, const std::vector<std::string>& args);

// "key F10|F11|F12|SYSRQ [repeat N]": a press, N repeats, a release, as
// 16-byte input events into the keyboard's FIFO.
std::string keyControl(const Station& station, const std::vector<std::string>& args);

// The 16-byte record of the board's input layer: 8 bytes of time stamp,
// u16 type, u16 code, i32 value (little-endian, as on the board).
std::string inputEventRecord(unsigned type, unsigned code, int value);

}  // namespace bench

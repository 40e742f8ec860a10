// Input events: the service keyboard. On the board the keyboard is an
// evdev node under /dev/input/by-id; on the bench that name is a FIFO the
// bench writes events into, 16 bytes each as the board's kernel delivers
// them (8-byte time stamp, u16 type, u16 code, i32 value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint16_t EVENT_KEY = 1;  // EV_KEY
inline constexpr size_t BOARD_EVENT_BYTES = 16;

struct KeyEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;  // 1 press, 0 release, 2 repeat
};

// One event record of size bytes (16, or the 24 of a 64-bit kernel): the
// type, code and value are its last eight bytes. False for another size.
bool decodeInputEvent(const unsigned char* record, size_t size, KeyEvent* out);

struct Keyboard {
  int fd = -1;
  int keepOpen = -1;  // a FIFO's own writer, so the bench's writes never leave it at end of file
  size_t recordBytes = 0;
  size_t have = 0;
  unsigned char pending[32] = {};
  std::string path;   // the system path, for messages
};

// The first path matching "/dev/input/by-id/*-event-kbd" (system path, in
// sorted order); false when there is none.
bool findKeyboard(std::string* path);
// Opens it read-only. 0, or -1 with errno.
int openKeyboard(const std::string& path, Keyboard* kbd);
// Takes the device for this reader alone (EVIOCGRAB). 0, or -1 with errno
// (a FIFO cannot be grabbed).
int grabKeyboard(Keyboard* kbd);
// Blocks for the next whole event. 1 with *event, 0 when woken for
// shutdown (wakeAll), -1 on a read error (errno).
int readKeyEvent(Keyboard* kbd, KeyEvent* event);
void closeKeyboard(Keyboard* kbd);

// The amplifier's serial port: opening it with the link's settings, and
// sending one frame (two lower-case CRC digits, then the command text).
#pragma once

#include <cstddef>

struct Works;

// Opens and configures the LinPort device; on failure sets openError 1 and
// openErrorText, logs, and leaves linFD -1 (open) or the descriptor
// (configuration). Returns 0 when the port is ready.
int OpenLinear(Works* works);

// Sends the frame of text (length characters, no terminator needed). A
// write error abandons the rest; the missing answer then leads to a retry.
// Resets the idle-read counter. Returns 0 when all went out.
int writeLinearPort(int fd, const char* text, size_t length, Works* works);

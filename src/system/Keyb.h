// The service keyboard thread: a USB keyboard for the technician. SYSRQ
// takes a screenshot, F12 stops the program, F11 saves the settings, F10
// starts the remote service shell.
#pragma once

struct Works;

// Key codes of the Linux input layer.
inline constexpr int KEY_CODE_F10 = 68;
inline constexpr int KEY_CODE_F11 = 87;
inline constexpr int KEY_CODE_F12 = 88;
inline constexpr int KEY_CODE_SYSRQ = 99;

void keyb(Works* works);

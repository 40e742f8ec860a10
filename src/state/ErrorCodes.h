// The error and warning codes of the error list, with their two display
// lines and marks as the panel shows them before anything rewrites them.
#pragma once

#include <cstdint>

enum ErrCode : int {
  ERR_TEMP1_LATCHED = 0,
  ERR_HIGH_SWR = 1,
  ERR_TEMP1_ALARM = 2,
  ERR_PWR_IN = 3,
  ERR_COMM = 4,
  ERR_REMOTE_USB = 5,
  ERR_AUDIO_MISSING = 6,
  ERR_ZOL_MODE = 7,
  ERR_ZOL_EXTIO = 8,
  ERR_AUDIO_READ = 9,
  ERR_AUDIO_WRITE = 10,
  ERR_WEBSOCKET = 11,
  ERR_TUNE_TIMEOUT = 12,
  ERR_TUNE_SWR = 13,
  ERR_TUNE_ABORTED = 14,
  ERR_AMP_FAULT = 15,
  ERR_MICRO_RESET = 16,
  ERR_CMD_UNAVAILABLE = 17,
  ERR_TUNE_MAX_SWR = 18,
  ERR_BAND_STANDBY = 19,
  ERR_REMOTE_CAT = 20,
  ERR_TEMP2_LATCHED = 21,
  ERR_TEMP2_ALARM = 22,
  ERR_TEMP1_WARN = 23,
  ERR_TEMP2_WARN = 24,
  ERR_SERIAL_OPEN = 25,
  ERR_SOCKET_CLOSE = 26,
};

inline constexpr int ERROR_CODES = 27;
// Each display line holds 29 characters and its terminator.
inline constexpr int ERROR_LINE_SIZE = 30;

// Marks of an entry: an error (red-orange tile) rather than a warning;
// adding it switches the protection on; the reset key removes it.
inline constexpr uint8_t ERR_MARK_ERROR = 0x01;
inline constexpr uint8_t ERR_MARK_PROTECTION = 0x02;
inline constexpr uint8_t ERR_MARK_TEMPORARY = 0x04;

// Bits of errorFlags.
inline constexpr uint8_t ERR_FLAG_PROTECTION = 0x01;
inline constexpr uint8_t ERR_FLAG_PROTECTION_RESET = 0x02;
inline constexpr uint8_t ERR_FLAG_TEMPORARY = 0x04;

struct ErrorDef {
  const char* name;
  uint8_t marks;
  const char* line1;
  const char* line2;
};

// Line 2 of ERR_COMM and ERR_AMP_FAULT is rewritten when they are raised;
// that of ERR_SERIAL_OPEN is the SerPort setting, filled in with the table.
inline constexpr ErrorDef ERROR_DEFS[ERROR_CODES] = {
    {"ERR_TEMP1_LATCHED", ERR_MARK_PROTECTION, "1-High", "temperature"},
    {"ERR_HIGH_SWR", ERR_MARK_ERROR | ERR_MARK_PROTECTION, "HI SWR", "error"},
    {"ERR_TEMP1_ALARM", ERR_MARK_ERROR, "1-High", "temperature"},
    {"ERR_PWR_IN", ERR_MARK_ERROR | ERR_MARK_PROTECTION, "PWR IN", "error"},
    {"ERR_COMM", ERR_MARK_TEMPORARY, "Comm", "warn "},
    {"ERR_REMOTE_USB", ERR_MARK_TEMPORARY, "Remote warn", "Usb"},
    {"ERR_AUDIO_MISSING", ERR_MARK_TEMPORARY, "Audio", "not found"},
    {"ERR_ZOL_MODE", ERR_MARK_TEMPORARY, "ZOL mode", "not activated"},
    {"ERR_ZOL_EXTIO", ERR_MARK_TEMPORARY, "ZOL EXTIO", "warning"},
    {"ERR_AUDIO_READ", 0, "Audio read", "warning"},
    {"ERR_AUDIO_WRITE", 0, "Audio write", "warning"},
    {"ERR_WEBSOCKET", 0, "Web socket", "warning"},
    {"ERR_TUNE_TIMEOUT", ERR_MARK_TEMPORARY, "Auto Tune", "timeout"},
    {"ERR_TUNE_SWR", ERR_MARK_TEMPORARY, "Auto Tune", "SWR warning"},
    {"ERR_TUNE_ABORTED", ERR_MARK_TEMPORARY, "Auto Tune", "ZOL aborts"},
    {"ERR_AMP_FAULT", ERR_MARK_ERROR | ERR_MARK_PROTECTION, "Error", "---"},
    {"ERR_MICRO_RESET", ERR_MARK_TEMPORARY, "Micro Reset", "warning"},
    {"ERR_CMD_UNAVAILABLE", ERR_MARK_TEMPORARY, "CMD not", "available"},
    {"ERR_TUNE_MAX_SWR", ERR_MARK_TEMPORARY, "Auto Tune", "Max SWR"},
    {"ERR_BAND_STANDBY", ERR_MARK_PROTECTION | ERR_MARK_TEMPORARY, "Band warn", "StdBy"},
    {"ERR_REMOTE_CAT", ERR_MARK_TEMPORARY, "Remote warn", "Cat"},
    {"ERR_TEMP2_LATCHED", ERR_MARK_PROTECTION, "2-High", "temperature"},
    {"ERR_TEMP2_ALARM", ERR_MARK_ERROR, "2-High", "temperature"},
    {"ERR_TEMP1_WARN", ERR_MARK_PROTECTION, "2-Warning", "temperature"},
    {"ERR_TEMP2_WARN", ERR_MARK_PROTECTION, "2-Warning", "temperature"},
    {"ERR_SERIAL_OPEN", ERR_MARK_ERROR, "Error Open", ""},
    {"ERR_SOCKET_CLOSE", ERR_MARK_ERROR, "Error", "Soket Close"},
};

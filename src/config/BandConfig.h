// The individual amplifier's calibration: the band rows of config.txt
// (meter coefficients and protection thresholds per band) and the three
// meter offsets of config_offset.txt, which enter those coefficients.
#pragma once

#include <cstddef>

struct Works;

inline constexpr const char* CONFIG_PATH = "/opt/set/config.txt";
inline constexpr const char* CONFIG_OFFSET_PATH = "/opt/set/config_offset.txt";
// More rows than any band plan needs; a longer file is cut here.
inline constexpr int CONFIG_MAX_ROWS = 1024;
// A line of at most 255 characters per row.
inline constexpr size_t CONFIG_FILE_MAX = CONFIG_MAX_ROWS * 256;

// Reads the three offsets; without the file sets 150, 140, 100 and writes it.
void LoadConfigOffsetFile(Works* works);
// Saves the three offsets. Returns 0 when saved.
int writeConfigOffset(Works* works);
// Reads config.txt into works->config.configRows (after the offsets).
void ReadConfigFile(Works* works);

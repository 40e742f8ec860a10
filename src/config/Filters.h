// Receive filters: eight rows of frequency range and enabled flag in
// /opt/set/filter.txt. Whenever the frequency changes, the first enabled
// row holding it is switched in at the amplifier (LIN_SET_FILTER). Filter
// files on a USB stick under /mnt can be listed and checked.
#pragma once

#include <string>
#include <vector>

#include "state/ConfigState.h"

struct Works;

inline constexpr const char* FILTER_FILE_PATH = "/opt/set/filter.txt";
inline constexpr const char* FILTER_STICK_DIR = "/mnt";
// A filter file on the stick: eight rows, and room for comments.
inline constexpr size_t FILTER_STICK_FILE_MAX = 64 * 1024;

// Reads filter.txt into the table; without it every filter is disabled.
void LoadTabFiltri(Works* works);
// Writes the table to filter.txt. Returns 0, or -1 when the save failed.
int SaveTabFiltri(Works* works);
// Chooses the filter for works->core.frequency and queues LIN_SET_FILTER
// when the choice changes.
void SetFilterFromfreq(Works* works);
// Enables (1) or disables (0) row filterIdx, chooses again and saves.
void EnDisFilter(Works* works, int value);
// Lists the ".txt" files of /mnt (at most ten). Returns 0, or 1 when /mnt
// cannot be opened.
int ListFile_Filter(Works* works);
// Checks the selected stick file: 0 valid, 1 it cannot be opened, 2 a line
// is malformed.
int VeryfyFilterFileUSB(Works* works);

// Copies for the pages that show them.
void GetFilterTable(Works* works, FilterRow out[FILTER_ROWS]);
std::vector<std::string> FilterFileList(Works* works);
// The file text SaveTabFiltri writes.
std::string TabFiltriText(Works* works);

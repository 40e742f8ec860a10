// setup.txt: every operator and installation setting, one line each
// ("Key: value"). In memory each setting is text in the settings record
// and, for most, a typed live value in the shared record that the rest of
// the system reads and the menus change.
#pragma once

#include <string>

struct Works;

inline constexpr const char* SETUP_PATH = "/opt/set/setup.txt";
inline constexpr int SETUP_LINES = 75;

// Defaults, then the file; writes the defaults when there is no file.
void readSetup(Works* works);
// Regenerates the text of every mirrored setting from its live value and
// saves the whole file. Returns 0 when saved.
int writeSetup(Works* works);
// Defaults of the shared record and of the settings record; writes nothing.
void initSetup(Works* works);
// Clamps the two temperature set points.
void VerifyTemperature(Works* works);

// The 75 lines as writeSetup would write them now (without saving).
std::string SetupFileText(Works* works);

// info.txt: the amplifier's identity as read from its controller, for
// other software on the board to read.
#pragma once

#include <string>

struct Works;

inline constexpr const char* INFO_PATH = "/opt/set/info.txt";

// The file's text from the identity in works.
std::string InfoFileText(Works* works);
// Saves it. Returns 0 when saved.
int WrInfoFile(Works* works);

// Where the controller's memory pages keep the identity texts: page 0
// holds the serial number and the company, page 1 the hardware version.
inline constexpr int EE_SERIAL_AT = 0, EE_SERIAL_LEN = 16;
inline constexpr int EE_COMPANY_AT = 16, EE_COMPANY_LEN = 16;
inline constexpr int EE_HWVER_AT = 0, EE_HWVER_LEN = 8;

// The setup.txt a fresh bench root starts with: the station's own fresh
// file (every line, in its order, with the values a station writes when it
// starts without one), but for what a PC is not: the bench's sound devices
// in place of the board's "hw:1", and TcpPort 0, with which the station's
// own listen takes a free port, so that stations started together never
// race for one.
#pragma once

#include <string>

namespace bench {

struct Station;

// On a root without opt/set/setup.txt, before the controller starts: the
// file, with a password of the station's form. *note tells what was done
// ("" when the root has its file). 0, or -1 with *error set.
int writeFreshSetup(const Station& station, std::string* note, std::string* error);

}  // namespace bench

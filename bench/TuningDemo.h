// A station set up for tuning in one step (hfamp-bench --tuning): tuning
// enabled in setup.txt, the loaded bank with the amplifier in line and the
// tuner on for every band, its drive 0.5 W (the transceiver's tuning
// carrier then makes 10 W out: a setting far from the match reflects more
// than the band's reflected threshold, and that sample trips), and the
// bench's 40 m dipole on the three antenna sockets.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Station;

// Before the controller starts: setup.txt gets "AutoTuneMode: 1" (its
// other lines kept), the bank's band file is written when there is none.
// What it did goes into *notes. 0, or -1 with *error set.
int prepareTuningDemo(const Station& station, std::string* error, std::vector<std::string>* notes);

// Once the peers run: the antenna model on the three sockets.
void startTuningDemo(Station& station);

}  // namespace bench

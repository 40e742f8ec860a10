// The program: start-up in its fixed order, the idle loop, shutdown.
#pragma once

struct Station;

// Runs the whole program on station (zero-filled by its construction).
// Returns 0 after an orderly shutdown.
int hfampMain(Station& station);

// The do-nothing handler of the ignored signals.
void sighandler(int signal);
// Installs it for every signal 1..30 but those that keep their default action.
void InstallSignalHandlers();

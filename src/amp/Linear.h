// The amplifier link thread: strictly half-duplex request and answer with
// the amplifier's controller. It sends one command, collects the answer up
// to its ';', checks and decodes it, and only then sends the next.
#pragma once

struct Works;

// The thread's entry. Runs while `running` is set and no newer link was
// started (works->amp.linGeneration); closes its port on the way out.
void Linear(Works* works);

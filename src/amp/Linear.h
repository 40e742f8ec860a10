// The amplifier link thread: strictly half-duplex request and answer with
// the amplifier's controller. It sends one command, collects the answer up
// to its ';', checks and decodes it, and only then sends the next.
#pragma once

struct Works;

// The thread's entry. Runs while `running` is set and no restart asks it
// to stop (works->amp.linStop); closes its port on the way out.
void Linear(Works* works);

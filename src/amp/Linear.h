// The amplifier link thread: strictly half-duplex request and answer with
// the amplifier's controller. It sends one command, collects the answer up
// to its ';', checks and decodes it, and only then sends the next.
#pragma once

#include "amp/AnswerFrame.h"

struct Works;

// The thread's entry. Runs while `running` is set and no newer link was
// started (works->amp.linGeneration); closes its port on the way out.
void Linear(Works* works);

// One turn of the link in its current state: send, receive one byte (or
// poll once), decode, or idle. Returns the pause (ms) to take after it.
int LinearStep(Works* works, AnswerBuffer& answer);

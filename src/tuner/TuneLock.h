// The tune-word busy flag: every change of works->tuner.tuneWord is made
// while holding it. A spin flag with a one-microsecond pause, held only
// around a few field writes and one queue or send.
#pragma once

struct Works;

// Takes the flag: waits until it is free, then sets it, in one atomic
// test-and-set, so that two threads never both hold it.
void WaitSemaforoTuneval(Works* works);
// Releases it.
void StopSemaforoTuneval(Works* works);

// The amplifier's start-up command burst.
#pragma once

struct Works;

// Queues the burst: identity, protection off, thresholds, fan 100 %,
// antenna, frequency sensing, tune word, parameters, general settings,
// protection clear, controller reset off, multiplier. Also used by the
// parameter menu after a reset.
void InitMicroCmd(Works* works);

// True while a burst is still waiting in the ring (its first code is).
bool StartupBurstPending(Works* works);

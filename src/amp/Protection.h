// Switching the amplifier's protection on and off through the queue.
// Used by the thermal control and the tuner.
#pragma once

struct Works;

// on 1: LIN_PROTECT_ON then LIN_SET_ATTENUATOR_MAX; otherwise LIN_PROTECT_OFF.
void AttivaDisattivaProtezione(Works* works, int on);

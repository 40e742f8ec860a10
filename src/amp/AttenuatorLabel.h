// The attenuator key's label on the main screen.
// Plug point: filled by the front-panel label work, which may move it
// beside the other label routines; the link calls it when the controller
// forces another attenuator. Does nothing yet.
#pragma once

struct Works;

void SetAttenuatorLabel(Works* works);

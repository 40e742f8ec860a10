// Band protection thresholds and the automatic antenna.
// Plug point: filled by the frequency-following work.
#pragma once

struct Works;

void SearchCambioSoglie_TS(Works* works);

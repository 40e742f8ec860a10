// The transceiver serial link (EXT IO) thread.
// Plug point: filled by the transceiver-link work.
#pragma once

struct Works;

void Serial(Works* works);

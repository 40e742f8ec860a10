// The amplifier link thread.
// Plug point: filled by the amplifier-link work.
#pragma once

struct Works;

void Linear(Works* works);

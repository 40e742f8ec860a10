// The splash countdown shown while the amplifier link comes up.
#pragma once

struct Works;

void LoadThread(Works* works);

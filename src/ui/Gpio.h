// The front-panel thread: buttons and the Tiny link.
// Plug point: filled by the front-panel work.
#pragma once

struct Works;

void GPIO(Works* works);

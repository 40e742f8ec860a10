// Menu and label tables.
// Plug point: filled by the front-panel work.
#pragma once

struct Works;

void InitMenuOrsa(Works* works);

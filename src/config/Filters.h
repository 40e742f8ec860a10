// Receive filter table (filter.txt).
// Plug point: filled by the frequency-following work.
#pragma once

struct Works;

void LoadTabFiltri(Works* works);

// Software update: the start-up cleanup thread.
// Plug point: filled by the system-information work.
#pragma once

struct Works;

void AggFWThread(Works* works);

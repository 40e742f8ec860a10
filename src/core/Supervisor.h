// The periodic supervisor thread.
// Plug point: filled by the supervisor work.
#pragma once

struct Works;

void timer(Works* works);

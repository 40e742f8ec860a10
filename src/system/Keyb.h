// The service keyboard thread.
// Plug point: filled by the service-keyboard work.
#pragma once

struct Works;

void keyb(Works* works);

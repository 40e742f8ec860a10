// The error list.
// Plug point: filled by the amplifier-link work.
#pragma once

struct Works;

void DeleteErrore(Works* works, int code);

// CAT frequency sensing (FT-817) thread.
// Plug point: filled by the CAT-link work.
#pragma once

struct Works;

void CatSerial(Works* works);

// USB spectrum thread.
// Plug point: filled by the USB-spectrum work.
#pragma once

struct Works;

void ZOLRead(Works* works);

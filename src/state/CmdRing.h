// The enqueue side of the amplifier command ring. Any thread may queue; the
// link thread alone takes codes out.
#pragma once

struct Works;

// Appends code at the tail. A code that would fill the 30th slot (29 are
// already pending) is refused with a log line rather than overwrite a
// pending one. Returns 0 when queued, -1 when refused.
int IncPNTIn_CMDLinear(int code, Works* works);
// Codes waiting in the ring.
int CmdQueuePending(Works* works);

// The defaults of the shared record.
#pragma once

struct Works;

// Sets every default of the record and of the module-level values; all
// other fields keep what they hold. Also used by the factory reset.
void InitGlobalVar(Works* works);

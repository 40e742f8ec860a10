// The CAT relay thread and the checks that allow remote operation.
// Plug point: filled by the CAT-link work.
#pragma once

struct Works;

void Cat(Works* works);
// 0 when the remote transceiver is found.
int Find_Remote_Settings(Works* works);
// Non-zero when its sound interface is present.
int Get_AudioZOL(Works* works);
// Ends the CAT relay after a failed write to its port and raises the CAT
// error.
void ExitCAT(Works* works);

// Network settings and the LAN connection state.
// Plug point: filled by the network work.
#pragma once

struct Works;

void ReadLanParam();
void ReadLANconnection(Works* works);

// The remote client's command words for the station itself ("ST" frames):
// bank step, USB spectrum and its resolution, the spectrum divider,
// reboot. Every word begins with "RUMO"; a word matches as a prefix.
#pragma once

struct Works;

// Acts on remoteCmdText at once, on the server's thread.
void dispStat(Works* works);

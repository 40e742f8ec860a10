// Every answer of the amplifier's controller passes through DecodeCatCmd
// on the link thread: it stores what the answer reports, converts the
// status answer's readings, raises and clears the errors of its fault
// bits, runs the thermal control and chooses what the link sends next.
#pragma once

struct Works;

// text: the answer without its CRC digits, ending with ';'; length its
// length. Any byte values and any length are safe: characters past the
// end read as absent. Returns the pause (ms) the link takes before it
// sends the command chosen.
int DecodeCatCmd(Works* works, const char* text, int length);

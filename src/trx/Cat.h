// The CAT relay thread and the checks that allow remote operation: the
// maker's transceiver on USB, its CAT port (found by asking every USB
// serial port "DT;"), its USB sound interface.
#pragma once

struct Works;

void Cat(Works* works);
// Searches /dev/ttyUSB*, last first, for the port answering "DT001";
// 0 with catFD set to it (left open), -1 when none answers.
int VerifyCAT(Works* works);
// 0 when remote operation can start; 1 the transceiver is not on USB (or
// USB cannot be enumerated), 2 its CAT port was not found, 3 its sound
// interface is missing.
int Find_Remote_Settings(Works* works);
// Lines of "lsusb|grep 0d8c:01af |wc -l" as a number; 0 when it cannot run.
int VerifyAudioZOL(Works* works);
// Lines of "lsusb | grep 0d8c", each printed; 0 when it cannot run.
int Get_AudioZOL(Works* works);
// Ends the CAT relay (after a read error, when EnableCAT was cleared, or
// after a failed write to its port seen by the WebSocket server): closes
// the port, asks for a remote restart and raises the CAT error.
void ExitCAT(Works* works);

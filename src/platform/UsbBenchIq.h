// The bench's transceiver I/Q device, behind the USB door of a station
// root. Its bus lists what the root's sysfs tree holds (so unplugging the
// transceiver on the bench unplugs this too); the device whose ids the
// bench's file names opens and answers the vendor requests from that file,
// and while its FIFO is on (the SYN request) it completes bulk transfers
// with blocks of I/Q samples paced at its rate by the monotonic clock:
// the file's tones and noise, phase-continuous from block to block. With
// its stream off, or before SYN, transfers time out after their time-out;
// once its sysfs entry is gone, transfers fail as with a device pulled out.
//
// The file, ROOT/var/bench/iq, is written by the bench (aside, then
// renamed) and looked at again every 100 ms; one setting a line:
//   device 04b4 00f1      vendor and product id, hexadecimal
//   serial TEXT           the serial number's answer
//   driver 1 0            driver version, major and minor
//   hardware 2 1          hardware version, major and minor
//   offsets G L A         the global, LP and ATT calibration offsets, dB
//   rate 192000           complex samples a second
//   stream on|off         whether blocks flow
//   noise LEVEL           white noise, total power in dB below full scale
//   tone HZ LEVEL         a tone HZ from the centre (signed), LEVEL in dB
//                         below a full-scale sine
#pragma once

#include <memory>
#include <string>

#include "platform/UsbSimulated.h"

inline constexpr const char* IQ_SHARED_FILE = "/var/bench/iq";

// The bench's bus over a given file (a system path under the root).
std::unique_ptr<SimulatedUsbBus> usbOpenBenchIq(const std::string& file);

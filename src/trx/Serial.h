// The transceiver serial link (EXT IO) thread: reads the transceiver's
// stream, decodes its parameter blocks into the parameter record, keeps
// the display spectrum, forwards both to the remote client, and after each
// packet sends the amplifier's requests to the transceiver (tune carrier,
// back to receive, drive power).
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;

// Idle time on the link before the time-out is raised, ms; and the
// hold-off it starts.
inline constexpr int EXTIO_TIMEOUT_MS = 1500;
inline constexpr int EXTIO_HOLDOFF_MS = 2000;

void Serial(Works* works);
// Makes a running link look at its loop test now (a new run is starting).
void SerialLinkWake();

// Decodes one parameter block into the record under paramLock (the first
// block after start clears it) and resets the playback jitter buffer when
// the block says receive.
void storeParameters(Works* works, int length, const uint8_t* block);
// Stores the display spectrum line under paramLock.
void storeFFT(Works* works, int length, const uint8_t* line);
// Writes all of text to the port; 0, or -1 when it did not go out.
int writeSerialPort(int fd, const char* text, size_t length, Works* works);
// The requests to the transceiver, looked at after each packet: the tune
// flags' two, the front panel's key request, the drive power.
void SendTrxRequests(Works* works);
// The link time-out: raises ERR_ZOL_EXTIO (work mode 1) once per hold-off
// and prints line on standard error.
void ExtIoLinkTimeout(Works* works, const char* line);

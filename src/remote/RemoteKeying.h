// Who started the transmission: the one owner of "the remote client keyed
// the transceiver". It learns of the keying words the client sends (CAT
// text on the relay, raw text on the serial link, the console's PTT), and
// the station releases that transmission, with the transceiver's own
// release word on the path that keyed it, whenever the client's
// connection ends and when the transmit time-out runs out. A transmission
// the client did not start (the operator at the radio, a tune's carrier)
// is never touched.
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;

inline constexpr int KEY_PATH_NONE = 0;
inline constexpr int KEY_PATH_CAT = 1;
inline constexpr int KEY_PATH_SERIAL = 2;

// The transceiver's own words.
inline constexpr const char* KEY_WORD = "TX;";
inline constexpr const char* RELEASE_WORD = "RX;";

// What the commands of a text (each ending with ';') do to the transmitter:
// +1 when the last keying word in it keys ("TX;", "TX0;", "TX1;", ...), -1
// when it releases ("RX;"), 0 when it has none (in either case).
int KeyingWords(const char* text, size_t n);

// The client's text went out on path: its keying words are noted.
void NoteClientKeying(Works* works, int path, const char* text, size_t n);

// The client's connection ended (reason: why, for the log): a transmission
// it started is released at once, with one log line. Called from the
// server's every end of a connection.
void releaseRemoteKeying(Works* works, const char* reason);

// The supervisor's look, every cycle: the transmit time-out (the console
// is told). The station never takes a transmission for ended without the
// client's release word: releasing one more time is the safe side.
void RemoteKeyingTick(Works* works, uint64_t nowMs);

// The console's push-to-talk: keys on the CAT relay (down) or releases
// (up). Returns 0, or -1 when it cannot key (the reason in why).
int RemotePushToTalk(Works* works, bool down, const char** why);

// The path keyed by the client now (KEY_PATH_NONE when none).
int RemoteKeyedPath(Works* works);

// The console's "keyed" frame with the state now, for a standard client.
void sendConsoleKeyed(Works* works);

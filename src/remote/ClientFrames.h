// What the server does with each frame the client sends, once the frame
// reader has it whole in the receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Deadline.h"
#include "remote/FrameReader.h"
#include "remote/PlayRing.h"

struct Works;

// One connection's own state.
struct ClientConnection {
  int fd = -1;
  uint64_t acceptedMs = 0;  // monotonic
  // What every read before the client is authorised respects (the
  // upgrade request, a TLS handshake under it, the password frame); none
  // once it is authorised.
  Deadline deadline;
  // Set when the handshake completes; the first text frame clears it.
  bool awaitingPassword = true;
  // The password was refused (or none is set): the next accept waits.
  bool refused = false;
  // CAT text came while the relay was down, and the log said so.
  bool catDownLogged = false;
  // The passphrase the client gave, as a hash: a change ends the connection.
  uint64_t passphraseHash = 0;
  // Why the connection ended by a frame of the client's, for the log.
  const char* endReason = "a frame of the client's ended it";
};

enum class FrameAction { Continue, End };

// Acts on one complete frame (buf holds it from its first byte; the
// payload is unmasked here). End: the connection is over.
FrameAction dispatchFrame(Works* works, ClientConnection& conn, uint8_t* buf, const FrameInfo& frame);

// The first text frame's check: true when it is the passphrase (logged
// "password accepted"); a refusal is logged, neither text ever.
// hash (when given) takes the accepted passphrase's hash.
bool PassphraseAccepted(Works* works, const uint8_t* text, size_t n, uint64_t* hash = nullptr);
// What the station does as a client is let in: its remote operation
// settings read, its audio primed afresh, then clientAuthorized = 1
// ("Receiving data").
void AdmitClient(Works* works);

// A control frame (close, ping, pong) carries at most this much.
inline constexpr size_t CONTROL_PAYLOAD_MAX = 125;

// A hash of a passphrase, to see it change (never logged or sent).
uint64_t passphraseHash(const char* pass, size_t n);
// True once the station's passphrase is no longer the one the client
// logged in with.
bool passphraseChanged(Works* works, const ClientConnection& conn);

// The password check: equal bytes, in a time that depends only on the
// longer of the two lengths.
bool samePassphrase(const uint8_t* given, size_t givenLength, const char* passphrase, size_t passLength);

// The audio configuration of a "CF" payload (tag included, at least 24
// bytes) applied to the record.
void applyAudioConfig(Works* works, const uint8_t* payload);

// A "SO" chunk is kept only while playback is on and armed and the
// transceiver transmits; otherwise it is dropped and the ring stays.
bool ClientAudioWanted(Works* works);

// The ring step after a kept "SO" chunk: the chunk is published and the
// lead checked (playbackReady once the ring holds the depth); only while
// the playback device is open and armed.
void AdvancePlaybackRing(Works* works, bool deviceOpen);

inline constexpr int PLAYBACK_SLOTS = RING_SLOTS;
// A ring slot holds at most this many frames; longer chunks are refused.
inline constexpr int CHUNK_FRAMES_MAX = RING_MAX_CHUNK;

// The remote station's server thread: it listens on TcpPort and serves one
// client at a time, plain or through TLS. An upgrade request gets the
// WebSocket handshake, then the password and the client's frames (audio,
// CAT, keys, heartbeat); a browser's plain GET / gets the console page.
// Ends when woken for shutdown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ByteStream.h"

struct Works;
class RemoteTls;

void Wsocket(Works* works);

// The connection's byte stream, by its first byte: a TLS handshake record
// is answered through TLS (tls may be null, or make no server: no
// certificate, read as plain), anything else is read as it comes, the
// legacy client's bytes untouched. Null when the TLS handshake failed or did not finish by
// deadlineMs (monoMs()): logged once, fd closed. waiting is called at
// least every 200 ms while the handshake waits for the client.
std::unique_ptr<ByteStream> openClientStream(RemoteTls* tls, int fd, const char* peer, uint64_t deadlineMs,
                                             const std::function<void()>& waiting = {});

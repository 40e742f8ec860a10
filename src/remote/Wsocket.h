// The WebSocket server thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ByteStream.h"

struct Works;
class TlsServer;

void Wsocket(Works* works);

// The connection's byte stream, by its first byte: a TLS handshake record
// is answered through TLS (tls may be null: no certificate, read as
// plain), anything else is read as it comes, the legacy client's bytes
// untouched. Null when the TLS handshake failed or did not finish by
// deadlineMs (monoMs()): logged once, fd closed. waiting is called at
// least every 200 ms while the handshake waits for the client.
std::unique_ptr<ByteStream> openClientStream(TlsServer* tls, int fd, const char* peer, uint64_t deadlineMs,
                                             const std::function<void()>& waiting = {});

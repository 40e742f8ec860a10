// The server's frames to the remote client.
// Plug point: filled by the remote-server work; the senders send nothing
// yet.
#pragma once

struct Works;

// The amplifier status text (length 58) as an "ST" frame, while a client
// is authorised. The supervisor sends one every cycle.
void sendWebSockStatusFrame(Works* works, const char* bytes, int length);

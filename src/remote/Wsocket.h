// The WebSocket server thread.
// Plug point: filled by the remote-server work.
#pragma once

struct Works;

void Wsocket(Works* works);

// The remote station's server thread: it listens on TcpPort and serves one
// client at a time. An upgrade request gets the WebSocket handshake, then
// the password and the client's frames (audio, CAT, keys, heartbeat); a
// browser's plain GET / gets the console page. Ends when woken for shutdown.
#pragma once

struct Works;

void Wsocket(Works* works);

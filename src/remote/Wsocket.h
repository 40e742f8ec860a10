// The remote station's server thread: its front door (remote/FrontDoor.h)
// listens on TcpPort, answers browsers and upgrades and checks passwords,
// plain or through TLS; the server serves the one client it lets in, its
// frames (audio, CAT, keys, heartbeat), one at a time. Ends when woken for
// shutdown.
#pragma once

struct Works;

void Wsocket(Works* works);

// The one-byte mailbox to the front-panel thread, which serves the Tiny
// (supervisor microcontroller) link.
#pragma once

#include <cstdint>

struct Works;

// Sends code twice through tinyExtRequest, waiting each time for the
// front-panel thread to serve it, then reports tinyState. Nothing would
// ever serve the mailbox without that thread: with EnableGPIO off the
// command is skipped at once; while the thread is not (yet) running the
// waits give up after TINY_WAIT_MS in all. Either is logged, and a code
// still waiting is taken back. Returns 0 when served, -1 otherwise.
int CmandoTinyconAttesaStato(Works* works, uint8_t code);

inline constexpr unsigned TINY_WAIT_MS = 3000;

// Posts code once, when the mailbox is empty, without waiting for it to be
// served (a command sent just before the station goes down). The wait for
// the empty mailbox gives up as above. Returns 0 when posted, -1 otherwise.
int TinyPostOnce(Works* works, uint8_t code);

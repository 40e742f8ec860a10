// Remote audio: capture and playback threads.
// Plug point: filled by the remote-audio work.
#pragma once

struct Works;

void th_leggi(Works* works);
void th_scrivi(Works* works);

// Band logic: when the operating frequency changes (the supervisor decides
// when), the controller gets the protection thresholds of the band's
// calibration row, and the band-table row of the current bank decides the
// antenna, the tuner (bypassed or loaded from its memory), the drive, and
// whether the amplifier operates on the band and with which attenuator.
// Everything here only queues commands; the link thread sends them.
// Also the amplifier status text the remote client gets every cycle.
#pragma once

struct Works;

// Characters of the status text (a NUL follows them).
inline constexpr int STATUS_TEXT_LENGTH = 58;

// The limits of the calibration row holding works->core.frequency, sent
// once per row; the fixed defaults when there are no rows or no frequency.
void SearchCambioSoglie_TS(Works* works);
// The band-table actions for works->core.frequency; sets bandRow (100 when
// no band holds the frequency).
void GestioneAntennaAutomatica(Works* works);
// The tuner for the current frequency and antenna: the stored memory, or
// the default word when none applies. Nothing while a tune runs.
void GestioneLoadTuneVal(Works* works);
// Fills out (at least STATUS_TEXT_LENGTH + 1 bytes) with the status text:
// every field at its fixed place, a value wider than its field cut to it.
// Returns its length, STATUS_TEXT_LENGTH.
int CreaBufferDiStato(Works* works, char* out);

// What the console must know of the station that the legacy frames do
// not say, as JSON text frames to a standard client once it has given the
// password (the page itself carries none of it): its facts (the
// amplifier's rating, the CAT relay), the active errors with the panel's
// texts, the transceiver's frequency and transmit state, the tune row and
// the spectrum's source and axis.
#pragma once

#include <string>

struct Works;

// True while the CAT relay runs: switched on and its port open.
bool CatRelayOn(Works* works);

// {"facts":{"rating":60,"cat":true}}
std::string ConsoleFactsFrame(Works* works);
// {"trx":{"freq":14074000,"tx":false,"ampTx":false}}: the frequency the
// panel shows; tx the transceiver's transmit flag (in the work modes
// without its link, the amplifier's), ampTx the panel's TX (the
// amplifier transmits).
std::string ConsoleTrxFrame(Works* works);

// {"ampLink":{"live":true}}, or {"ampLink":{"live":false,"silentS":3}}
// once the controller has given no status answer for AMP_LINK_SILENT_MS
// (silentS 0: none since the start): the amplifier's readouts are then
// its last ones, not what it does now. The panel says it as the "Comm"
// error once the link gives up a command.
std::string ConsoleAmpLinkFrame(Works* works);
// Status answers come every few tens of ms; this long without one is a
// silent link.
inline constexpr uint64_t AMP_LINK_SILENT_MS = 1000;

// Each of the frames above and of remote/ConsoleErrors.h, ConsoleTune.h
// and ConsoleSpectrum.h as a text frame to a standard client: at its
// first status frame, then whenever it changes. The supervisor calls it
// after each status frame.
void sendConsoleLiveFacts(Works* works);

/*
 * Wires pointers between members of one Station, so they hold only while it lives.
 */
#include "state/Works.h"

void Station::link() {
  works.setup = &setup;
  works.trxParams = &trxParams;
  works.trxSpectrum = &trxSpectrum;
  works.sendLock = &sendLock;
  works.paramLock = &paramLock;
  works.spareLock = &spareLock;
  trxSpectrum.line[0] = spectrumLines[0];
  trxSpectrum.line[1] = spectrumLines[1];
}

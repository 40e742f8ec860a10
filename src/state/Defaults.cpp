/*
 * Defines the module-level values, zero until InitGlobalVar runs, and writes the non-zero starting
 * values into them and the shared record. The stores are separate and take no lock, so a thread
 * running during a repeat call can see old and new values mixed. works->setup must already point
 * to a settings record.
 */
#include "state/Defaults.h"

#include "state/Globals.h"
#include "state/Works.h"

ai32 fattoremedia{0};
af64 PeakDecrement{0};
ai32 PeakDecrementTime{0};
ai32 TimerPeakSec{0};
af64 TIME_LONG_PRESS{0};
ai32 number_ofStep_meter_FWD{0};
ai32 number_ofStep_meter_REFL{0};
ai32 number_ofStep_meter_SWR{0};
ai32 number_ofStep_meter_PW{0};
ai32 linearProcessStatus{0};
ai32 counterrortimeout{0};
ai32 waitZOL{0};
ai32 startInitThread{0};
ai32 CntIP{0}, CntDNS{0}, CntNetMask{0}, CntGateway{0};

void InitGlobalVar(Works* works) {
  CoreState& core = works->core;
  core.running = 1;
  core.redrawWorkImage = 1;
  // Microseconds: 40 ms of pause limits the supervisor to 25 cycles a second.
  core.tickUsec = 40000;
  core.viewType = 1;
  core.viewTypeSaved = -1;
  core.frequency = 14070000;
  core.lastFrequency = 14070000;
  // Both frequencies start equal, so no change would be noticed; -1 is what forces the first band
  // lookup.
  core.bandRow = -1;

  DisplayState& display = works->display;
  display.imageX = 0;
  display.imageY = 0;
  display.plotSpan = 160000;
  display.refLevelPlot = 0;
  display.refPosPlot = 10;
  display.pointDivPlot = 10;

  AmpState& amp = works->amp;
  amp.eeConfigByte = 0xFF;
  amp.ampModel = 0xFF;
  // No real percentage equals -1, so the first one chosen differs from the last sent.
  amp.fanPercentSent = -1;
  amp.cpuPercVentola = 70;
  amp.cpuTempVentola = 80;
  amp.ampBypass = 1;
  amp.attenuator = 0;
  amp.freqPeriodTime = 10;
  amp.bandThresholds[0] = 4095;
  amp.bandThresholds[1] = 4095;
  amp.bandThresholds[2] = 1500;
  amp.bandThresholds[3] = 3700;
  amp.maxTempAllowed = 75;
  amp.maxTempAllowed2 = 85;
  // Each set point starts 5 °C below its limit: 70 under 75, 80 under 85.
  amp.maxTemperature = 70.0f;
  amp.maxTemperature2 = 80.0f;
  amp.psPar1 = 1;
  amp.psPar2 = 1000;
  amp.psPar3 = 0;
  amp.psPar4 = 0;
  amp.gmPar1 = 2;
  amp.gmPar2 = 100;
  amp.isteresi1 = 3;
  amp.isteresi2 = 1;
  amp.thresholdRow = -1;
  amp.multiplier = 1.0;

  // A repeat call mutes new errors again until the controller acknowledges.
  works->alarms.startupMute = 1;

  works->tuner.tunerBypass = 0;

  works->ui.tinyCmd = 176;
  works->ui.tinyExtRequest = 0;

  RemoteState& remote = works->remote;
  remote.tcpPort = 6666;
  remote.clientFd = -1;
  remote.captureChannels = 2;
  remote.chunkSamples = 240;
  remote.chunkSamplesCapture = 240;
  remote.sampleFormat = 2;
  remote.sampleRate = 48000;
  remote.audioCompress = 30000;
  remote.audioCompressActive = 30000;
  remote.audioBuffers = 20;

  works->trx.modeWorkIdx = -1;
  works->trx.statusDivide = 4;

  works->config.numBanco = 0;
  works->config.maxBank = 3;

  TIME_LONG_PRESS = 0.5;
  number_ofStep_meter_FWD = 60;
  number_ofStep_meter_REFL = 60;
  number_ofStep_meter_SWR = 60;
  number_ofStep_meter_PW = 60;
  fattoremedia = 2;
  PeakDecrement = 1.0;
  PeakDecrementTime = 1;
  // Milliseconds despite the name: the peak is held for 3 s.
  TimerPeakSec = 3000;
  // Settings are kept as text, so this is the character '0', not a zero byte.
  works->setup->AutoTuneTipo = '0';
}

// The amplifier's controller as the link sees it: identity, the command
// ring, telemetry, fans, protection parameters, retries.
#pragma once

#include "state/Types.h"

inline constexpr int CMD_QUEUE_SLOTS = 30;

struct AmpState {
  // Port of the amplifier link (-1 when opening failed).
  ai32 linFD{-1};
  // Set by a restart of the link (the operator's Retry) while it joins the
  // running link thread, cleared before the new one starts: the old thread
  // ends and closes the port before the new one opens it. (A value read by
  // the new thread itself could miss a restart that came before it ran.)
  ai32 linStop{0};
  // A link thread runs; its turns so far (the service watchdog's view).
  au8 linRunning{0};
  au32 linBeats{0};
  // When the controller's last status answer was decoded (monotonic ms; 0
  // before the first): readers tell a silent link from a quiet amplifier.
  std::atomic<uint64_t> statusAnswerMs{0};

  // Identity from the controller's EEPROM (0xFF until read); ampModel '1'
  // is the high-power model. The pages are raw bytes, copied under
  // identityLock; the firmware version is the VS answer's 7 characters.
  au8 eeConfigByte{0};
  au8 ampModel{0};
  uint8_t eePage0[32] = {};
  uint8_t eePage2Data[6] = {};
  uint8_t eePage1[32] = {};
  std::mutex identityLock;
  SharedText<8> microVersion;

  // Command ring: any thread enqueues (under cmdQueueLock), the link thread dequeues.
  ai32 cmdQueue[CMD_QUEUE_SLOTS] = {};
  ai32 cmdQueueHead{0};
  ai32 cmdQueueTail{0};
  au8 cmdQueueDrain{0};
  std::mutex cmdQueueLock;
  // Error recovery: 0 idle, 1 commands queued, 2 all sent.
  au8 recoveryPhase{0};

  // Telemetry.
  au8 statusFlags[4] = {};
  af32 powerIn{0};
  af32 powerFwd{0};
  af32 powerRefl{0};
  af32 powerPeakRaw{0};
  au16 rawIn{0};
  au16 rawFwd{0};
  au16 rawRefl{0};
  af32 swr{0};
  af32 currentRaw{0};
  af32 tempPA{0};
  af32 tempSink{0};
  ai32 measuredFrequency{0};

  // Fans: percentage chosen and last commanded (-1: nothing chosen yet),
  // CPU-fan thresholds and state.
  ai32 fanPercent{0};
  ai32 fanPercentSent{0};
  ai32 cpuPercVentola{0};
  ai32 cpuTempVentola{0};
  ai32 cpuFanPercent{0};
  ai32 cpuFanSent{0};
  au8 fanChanged{0};
  ai32 fanLastSent{0};
  ai32 FANmode{0};
  ai32 fanForce{0};

  // Bypass: the amplifier starts bypassed; the echo of the last bypass command.
  au8 ampBypass{0};
  au8 bypassCmd{0};

  // Antenna (0-based) and the antenna input.
  ai32 antenna{0};
  ai32 antennaIn{0};

  // Attenuator: set, reported by the controller, requested by the band logic, used while tuning.
  au8 attenuator{0};
  au8 attenuatorReported{0};
  au8 requestedAttenuator{0};
  au8 attenuatorTune{0};

  // Frequency sensing: input selector and period (ms).
  ai32 freqSensIn{0};
  ai32 freqPeriodTime{0};

  // Controller parameters.
  ai32 bandThresholds[4] = {};
  ai32 thresholdRow{0};
  ai32 psPar1{0}, psPar2{0}, psPar3{0}, psPar4{0};
  ai32 gmPar1{0}, gmPar2{0};
  SharedText<11> generalSettings;
  ai32 isteresi1{0};
  ai32 isteresi2{0};
  ai32 tempMode{0};

  // Temperature set points (°C) and their upper limits.
  af32 maxTemperature{0};
  af32 maxTemperature2{0};
  ai32 maxTempAllowed{0};
  ai32 maxTempAllowed2{0};

  // Last command and retries.
  achar lastCmdLetters[2] = {};
  ai32 lastCmd{0};
  ai32 retryTotal{0};
  ai32 retryCount{0};
  ai32 retryStops{0};

  // Calibration multiplier and the three calibration offsets of the power
  // meters (config_offset.txt).
  af64 multiplier{0};
  ai32 kostPwrIn{0};
  ai32 kostForw{0};
  ai32 kostRefl{0};
  ai32 powerRequest{0};
  ai32 driveLevel{0};

  // bit 0: the controller answered "MR0" (reset released); bit 1: error 16
  // raised for a controller reset.
  au8 microState{0};
  // The four-digit access code of the controller's service mode; empty
  // means the command is never sent.
  SharedText<5> serviceAccessCode;

  // Temperature log.
  au8 enableLogTemp{0};
  au8 logTempRunning{0};
  af64 logTempElapsed{0};
};

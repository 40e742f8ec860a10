// The settings record: the text of every setting as setup.txt holds it,
// fixed-width fields in file order. Flags are atomic characters because
// threads poll them (a remote thread ends when its Enable flag drops);
// the text fields change only under `textLock`.
#pragma once

#include <mutex>

#include "state/Types.h"

struct Orsasetup {
  achar EnableKeyb;
  achar EnableSpi;
  achar EnableTouch;
  achar DelayedTouch;
  achar EnableRead;
  achar EnableWrite;
  achar EnableCAT;
  achar serialLinkEnable;  // EXT IO link enable, set from the work mode
  achar EnableLinear;
  achar EnableTime;
  achar EnableGPIO;
  achar WebSocket;
  char Pitch[10];
  char Quality[4];
  char AudioIn[20];
  achar EnableFFT;
  achar spectrumSource;  // spectrum-source flag
  achar Enable1600;
  char Divide[3];
  char InChannels[2];
  char AudioCompress[10];
  char AudioOut[20];
  char Server[16];
  char CatPort[13];
  char SerPort[13];
  char LinPort[13];
  achar NumAntenna;
  achar EnablePwrPeak;
  achar TempMode;
  achar FreqSensIn;
  char FreqPeriodTime[5];
  achar AttenuatorTune;
  char SWRescAutoTune[6];
  achar ViewTimeStr;
  achar ViewTemp;
  char MaxTemperature[6];
  char MaxTemperature2[6];
  achar AutoTuneMaxCicli;
  achar PowerUnits;
  achar SaveScreenIdx;
  achar AutoTuneMode;
  char MaxTempAllowed[6];
  char MaxTempAllowed2[6];
  char PSpar1[6];
  char PSpar2[6];
  char PSpar3[6];
  char PSpar4[6];
  achar Isteresi1;
  achar Isteresi2;
  char OffsetPlot[6];
  char RefLevelPlot[6];
  char RefPosPlot[6];
  char PointDivPlot[6];
  achar catSerialEnable;  // CAT-serial link enable, set from the work mode
  char CatSerialPort[13];
  char TUNEenabled[4];
  char NumBanco[4];
  char GMpar1[6];
  char GMpar2[6];
  char Peak_media[6];
  char Peak_ValDec[6];
  char Peak_TimeDec[6];
  char Peak_Time[6];
  char MAXbank[4];
  char BTN_longpress_Time[6];
  achar EnableDebug;
  achar EnableLOGTemp;
  char AudioBuffers[6];
  achar AutoTuneTipo;
  char CPUTempVentola[6];
  char CPUPercVentola[6];
  float ChunkTime;
  float BufferingTime;
  achar FANmode;
  achar ViewType;
  achar ViewTX;
  char terminator;

  // Not a setting: serialises changes of the text fields against readers
  // on other threads.
  mutable std::mutex textLock;
};

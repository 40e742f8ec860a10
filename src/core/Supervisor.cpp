#include "core/Supervisor.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "amp/BandLogic.h"
#include "amp/Thermal.h"
#include "config/Filters.h"
#include "core/Threads.h"
#include "core/Watchdog.h"
#include "display/Fb.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "display/Text.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ServiceNotify.h"
#include "remote/ConsoleFacts.h"
#include "remote/ConsoleOperating.h"
#include "remote/Frames.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/TrxAccess.h"
#include "state/Works.h"
#include "system/SysInfo.h"
#include "tuner/TuneProgress.h"
#include "ui/KeptLayers.h"
#include "ui/Screen.h"
#include "ui/ScreenSaver.h"
#include "ui/WorkImage.h"

namespace {

constexpr int TOP_FONT = 6;
constexpr int TOP_Y = 17;
constexpr int STATUS_LINE_END_X = 780;
constexpr int UNIT_NAME_X = 25;
constexpr int ERROR_FONT = 8;
constexpr int LAN_REFRESH_MINUTES = 2;

bool ampTransmits(Works* works) { return (works->amp.statusFlags[1].load() & 0x01) != 0; }

// The top line: the status text right-aligned (network and clock) and the
// unit's name. What it shows (plain bytes, zeroed) is the key of its kept
// layer, so the frames of one second do not draw it again.
struct TopLine {
  char status[240];
  char name[100];
};
constexpr int TOP_LINES_END = 24;

void drawTopLine(FbContext* fb, const TopLine& t, int statusX) {
  if (t.status[0] != 0) putString(TOP_FONT, statusX, TOP_Y, t.status, 255, 255, 255, fb);
  if (t.name[0] != 0) putString(TOP_FONT, UNIT_NAME_X, TOP_Y, t.name, 255, 255, 255, fb);
}

void startupFailure(Works* works) {
  CoreState& core = works->core;
  int open = core.openError.load();
  if (open > 0) {
    char text[128];
    snprintf(text, sizeof text, "Error! %s", core.openErrorText.str().c_str());
    putString(ERROR_FONT, 100, 400, text, 250, 250, 250, works->display.fb);
  } else if (open == -1) {
    works->ui.screenState = 0;
    SetWorkImg(works);
    core.openError = 0;
  }
}

// The view chosen for transmitting, and back to the saved one in reception.
void transmitView(Works* works, bool transmitting) {
  CoreState& core = works->core;
  int viewTX = core.viewTX.load();
  if (transmitting) {
    if (viewTX > 0 && core.viewTypeSaved.load() == -1) {
      core.viewTypeSaved = core.viewType.load();
      core.viewType = viewTX;
      SetWorkImg(works);
    }
    DisattivoScreenSave(works);
  } else if (viewTX > 0 && core.viewTypeSaved.load() != -1) {
    core.viewType = core.viewTypeSaved.load();
    SetWorkImg(works);
    core.viewTypeSaved = -1;
  }
  if (works->amp.statusFlags[3].load() & 0x08) DisattivoScreenSave(works);
}

void screenSaver(Works* works) {
  UiState& ui = works->ui;
  int minutes = SaveScreenMinutes(ui.saveScreenIdx.load());
  long idle = static_cast<long>(wallTime() - ui.lastKeyTime.load()) / 60;
  if (minutes >= 0 && idle >= minutes && ui.screenSaverOn.load() == 0) {
    ui.screenSaverOn = 1;
    works->display.imageName.set(works->amp.ampModel.load() == '1' ? "start120" : "start");
    getPng(works, 1);
    fbSetBack(works->display.fb);
  }
  // On every cycle the saver is shown: each frame starts from the bare picture.
  if (ui.screenSaverOn.load() != 0) DrawTopLine(works, false);
}

void networkReading(Works* works) {
  SysState& sys = works->sys;
  if (sys.lanBusy.load() != 0 || (sys.sysFlags.load() & 0x08) != 0) return;
  long minutes = static_cast<long>(wallTime() - sys.lanCheckTime.load()) / 60;
  if (minutes >= LAN_REFRESH_MINUTES) StartThreadLANinfo(works);
}

// The antenna input is the transceiver's business only in work mode 1.
void antennaInputOff(Works* works) {
  if (works->amp.antennaIn.load() > 0) {
    works->amp.antennaIn = 0;
    IncPNTIn_CMDLinear(LIN_SET_AN, works);
  }
}

void frequencySource(Works* works, SupervisorContext& context, bool transmitting) {
  CoreState& core = works->core;
  switch (works->trx.modeWorkIdx.load()) {
    case 1: {
      TrxParams fresh;
      if (getParameters(&fresh, works) == 0) context.snapshot = fresh;
      int32_t f = context.snapshot.frequency;
      if (!transmitting) core.frequency = f > 0 ? static_cast<uint32_t>(f) : 0u;
      break;
    }
    case 2:
      antennaInputOff(works);
      core.frequency = works->trx.catFrequency.load();
      break;
    case 0: {
      int32_t f = works->amp.measuredFrequency.load();
      core.frequency = f > 0 ? static_cast<uint32_t>(f) : 0u;
      antennaInputOff(works);
      break;
    }
    default:
      break;
  }
}

void frequencyActions(Works* works, bool transmitting) {
  CoreState& core = works->core;
  if (transmitting) return;
  if (core.frequency.load() == core.lastFrequency.load() && core.bandRow.load() != -1) return;
  if (works->trx.modeWorkIdx.load() != 0) IncPNTIn_CMDLinear(LIN_SET_FREQ, works);
  SetFilterFromfreq(works);
  SearchCambioSoglie_TS(works);
  GestioneAntennaAutomatica(works);
  core.lastFrequency = core.frequency.load();
  works->tuner.tuneFineRequest = 0;
  DisattivoScreenSave(works);
}

// Work mode 1: the transceiver's transmit flag and antenna, and the tune
// trigger on its transmissions.
void transceiverStep(Works* works, SupervisorContext& context, bool transmitting) {
  if (works->trx.modeWorkIdx.load() != 1) return;
  TrxState& trx = works->trx;
  AmpState& amp = works->amp;
  // The block's transmit flag is +1 transmitting, -1 receiving (0 before
  // the first block).
  int tx = context.snapshot.transmit > 0 ? 1 : 0;
  trx.trxTransmitting = tx;
  if (tx == 1) DisattivoScreenSave(works);
  // A negative level is the input switched off (at its last value), which
  // the amplifier knows as input 0.
  int an = context.snapshot.an > 0 ? context.snapshot.an : 0;
  if (!transmitting && an != amp.antennaIn.load() && works->tuner.tuneState.load() == 0 && tx == 0) {
    amp.antennaIn = an;
    IncPNTIn_CMDLinear(LIN_SET_AN, works);
    trace("----------***************** SET ANTENNA IN:%i (%i %i)\n", an, works->tuner.tuneState.load(), tx);
  }
  if (works->tuner.autoTuneMode.load() & 0x01) SupervisorTuneTrigger(works, tx, context.tuneTicks);
}

void drawScreen(Works* works, SupervisorContext& context) {
  ReadDataOra(works);
  UiState& ui = works->ui;
  DrawTopLine(works, ui.screenMode.load() != 1);
  if (works->core.redrawWorkImage.load() == 1) {
    SetWorkImg(works);
    works->core.redrawWorkImage = 0;
  }
  LoadButtons(works, &context.snapshot);
  int view = works->core.viewType.load();
  if (ui.screenMode.load() != 0) return;
  if (view < 4)
    DrawMeters(works);
  else if (view == 4 || view == 5)
    DrawGrid(works);
}

void statusFrame(Works* works) {
  if (works->remote.clientAuthorized.load() == 0) return;
  char text[STATUS_TEXT_LENGTH + 1];
  int n = CreaBufferDiStato(works, text);
  sendWebSockStatusFrame(works, text, n);
  sendConsoleLiveFacts(works);
}

// A running tune's progress to a client that asked for it, every cycle,
// and once more when the tune has ended so the client clears it.
void tuneProgressFrame(Works* works, bool& wasRunning) {
  if (works->remote.clientAuthorized.load() == 0 || works->remote.tuneProgressWanted.load() == 0) return;
  TuneProgress p = ReadTuneProgress(works);
  if (!p.running && !wasRunning) return;
  wasRunning = p.running;
  char text[48];
  int n = TuneProgressText(p, text, sizeof text);
  sendWebSockTuneFrame(works, text, n);
}

// Counts a hold-off down to 0; the link thread may restart it meanwhile,
// and a restart is never lost to the count.
void countDownHoldOff(ai32& timer, int elapsedMs) {
  int v = timer.load();
  while (v > 0) {
    int next = v > elapsedMs ? v - elapsedMs : 0;
    if (timer.compare_exchange_weak(v, next)) break;
  }
}

}  // namespace

void DrawTopLine(Works* works, bool withStatus) {
  TopLine t;
  memset(&t, 0, sizeof t);
  SysState& sys = works->sys;
  if (withStatus) {
    char lan[128], date[80];
    sys.lanText.get(lan, sizeof lan);
    sys.dateTimeText.get(date, sizeof date);
    if (sys.updateState.load() != 0)
      snprintf(t.status, sizeof t.status, "SW UPDATE   %s %s", lan, date);
    else
      snprintf(t.status, sizeof t.status, "%s %s", lan, date);
  }
  sys.unitName.get(t.name, sizeof t.name);
  const int statusX = t.status[0] != 0 ? STATUS_LINE_END_X - getStringSpace(TOP_FONT, t.status) : 0;
  const KeptText texts[2] = {{TOP_FONT, statusX, TOP_Y, t.status}, {TOP_FONT, UNIT_NAME_X, TOP_Y, t.name}};
  thread_local std::string key;
  key.assign(reinterpret_cast<const char*>(&t), sizeof t);
  FbContext* fb = works->display.fb;
  ShowKept(fb, LAYER_TOP, 0, TOP_LINES_END, key, texts, 2, [fb, &t, statusX] { drawTopLine(fb, t, statusX); });
}

void SupervisorStep(Works* works, SupervisorContext& context) {
  fbSetBack(works->display.fb);
  startupFailure(works);
  bool transmitting = ampTransmits(works);
  transmitView(works, transmitting);
  screenSaver(works);
  networkReading(works);
  frequencySource(works, context, transmitting);
  frequencyActions(works, transmitting);
  transceiverStep(works, context, transmitting);
  // The CPU fan runs on these: read under the screen saver too.
  ReadCPUTemp(works);
  if (works->ui.screenSaverOn.load() == 0) drawScreen(works, context);
  statusFrame(works);
  tuneProgressFrame(works, context.tuneWasRunning);
}

void SupervisorTimers(Works* works, int elapsedMs) {
  if (elapsedMs < 0) elapsedMs = 0;
  countDownHoldOff(works->core.linkErrorTimer, elapsedMs);
  CountDownPeaks(works, elapsedMs);
  AmpState& amp = works->amp;
  if (amp.enableLogTemp.load() == 1 && amp.logTempRunning.load() != 0) {
    double elapsed = amp.logTempElapsed.load() + elapsedMs;
    if (elapsed >= LOG_TEMP_INTERVAL_MS) {
      LogTempFunction(works, 0);
      elapsed = 0;
    }
    amp.logTempElapsed = elapsed;
  }
}

void timer(Works* works) {
  logInfo("Timer thread started");
  SupervisorContext context;
  WatchdogPacer watchdog;
  works->core.timerRunning = 1;
  WatchdogStart(works, watchdog, serviceWatchdogMs(), monoMs());
  while (works->core.running.load() != 0) {
    uint64_t start = monoMs();
    works->core.timerBeats++;
    SupervisorStep(works, context);
    fbRealize(works->display.fb);
    ConsoleAfterFrame(works, monoMs());
    // Once: from here the operator sees the working screen, and the bench
    // tells its user that the station is ready.
    if (works->core.timerBeats == 1) logInfo("Main screen drawn");
    WatchdogCycle(works, watchdog, monoMs());
    int pause = works->core.tickUsec.load();
    sleepUs(pause > 0 ? static_cast<unsigned>(pause) : 0u);
    SupervisorTimers(works, static_cast<int>(monoMs() - start));
  }
  works->core.timerRunning = 0;
  logInfo("Timer operations end");
}

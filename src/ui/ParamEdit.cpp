/*
 * Turns one edit key on the selected menu page into a change of the live settings. ModifyParameter
 * looks the page's rule up in a table and returns what the rule says about key repeat. Value pages
 * step and limit the live value at once and write the settings only on a later key, normally
 * ENTER. On the choice pages the other keys just flip a choice held in shared state, and ENTER
 * then acts on it, so the choice has to come first. The memory table's cells and the factory reset
 * have entry points of their own.
 */
#include "ui/ParamEdit.h"

#include <cmath>

#include "alarms/ErrorList.h"
#include "amp/StartupBurst.h"
#include "config/Banks.h"
#include "config/FileMaint.h"
#include "config/Passphrase.h"
#include "config/Setup.h"
#include "config/TuneProcedure.h"
#include "display/Fb.h"
#include "display/Png.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Defaults.h"
#include "state/Globals.h"
#include "state/Works.h"
#include "system/Network.h"
#include "system/Update.h"
#include "trx/Cat.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/Pages.h"
#include "ui/Screen.h"
#include "ui/ScreenSaver.h"
#include "ui/TinyLink.h"
#include "ui/WorkImage.h"

namespace {

using PageRule = int (*)(Works* works, int direction);

bool isEnter(int d) { return d == EDIT_ENTER; }
bool isCursor(int d) { return d == EDIT_LEFT || d == EDIT_RIGHT; }

// Saves unless an edit key changed the value: ENTER, and on the pages
// where they mean nothing else, the cursor keys.
void saveOnEnter(Works* works, int d) {
  if (isEnter(d) || isCursor(d)) writeSetup(works);
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Tenths and hundredths are stepped as whole numbers so no drift builds up.
double stepTenths(double v, int delta) { return std::round(v * 10.0 + delta) / 10.0; }

// The value stays within 2 to 20; FactoryDefault deletes the files of banks 0 to 19, which covers
// the largest setting.
int maxBanks(Works* works, int d) {
  ai32& m = works->config.maxBank;
  if (d == EDIT_DOWN) m = m.load() - 1 < 2 ? 2 : m.load() - 1;
  if (d == EDIT_UP) m = m.load() + 1 > 20 ? 20 : m.load() + 1;
  saveOnEnter(works, d);
  return 0;
}

// The other keys only flip the choice; the screen changes on ENTER. Turning the filters on sets
// the overlay bit and loads their picture as background, and turning them off must also call
// SetWorkImg to bring the working picture back.
int rxFilters(Works* works, int d) {
  UiState& ui = works->ui;
  if (!isEnter(d)) {
    ui.filterChoice = ui.filterChoice.load() ? 0 : 1;
    return 0;
  }
  if (ui.filterChoice.load()) {
    ui.screenMode.fetch_or(MODE_FILTERS);
    works->display.imageName.set("statusB");
    getPng(works, 1);
    fbSetBack(works->display.fb);
  } else {
    ui.screenMode.fetch_and(static_cast<uint8_t>(~MODE_FILTERS));
    SetWorkImg(works);
  }
  return 0;
}

// Local to remote: the prerequisites of remote operation.
void chooseRemote(Works* works) {
  UiState& ui = works->ui;
  // With EnableFFT other than '0', remote mode is chosen without the checks below.
  if (works->setup->EnableFFT.load() != '0') {
    ui.remoteMode = 1;
    return;
  }
  int settings = Find_Remote_Settings(works);
  int audio = Get_AudioZOL(works);
  char serial = works->setup->serialLinkEnable.load();
  trace("j=%d i=%d enaser=%c\n", audio, settings, serial);
  if (settings == 0 && audio != 0 && serial == '1') {
    ui.remoteMode = 1;
    works->remote.remoteRestart = 0;
    trace("Remote GO!\n");
    return;
  }
  // On failure remoteMode stays 0, so the page still shows local. The tests are independent, so
  // one attempt can list several errors, for example a missing audio device together with the
  // wrong serial setting.
  works->remote.remoteRestart = 1;
  if (settings == 1) AddErrore(works, ERR_REMOTE_USB);
  if (settings == 2) AddErrore(works, ERR_REMOTE_CAT);
  if (settings == 3) AddErrore(works, ERR_AUDIO_READ);
  if (audio == 0) AddErrore(works, ERR_AUDIO_MISSING);
  if (serial != '1') AddErrore(works, ERR_ZOL_MODE);
  trace("Remote ERROR!\n");
}

int useMode(Works* works, int d) {
  UiState& ui = works->ui;
  if (!isEnter(d)) {
    if (ui.remoteMode.load())
      ui.remoteMode = 0;
    else
      chooseRemote(works);
    return 0;
  }
  ThreadStarters& s = works->starters;
  // Only ENTER starts or stops the threads. The socket thread is started first, and only if
  // WebSocket was still '0', so that a second ENTER does not start it again. The byte stored last
  // goes to the Tiny through its priority slot.
  if (ui.remoteMode.load()) {
    if (works->setup->WebSocket.load() == '0') {
      works->setup->WebSocket = '1';
      callStarter(s.StartThreadSoket, works);
    }
    callStarter(s.StartThreadCommRemote, works);
    tempflag_processextREMLOCOFF = 0x95;
  } else {
    callStarter(s.ExitThreadRemote, works);
    tempflag_processextREMLOCOFF = 0xA5;
  }
  return 0;
}

// Ignores the keys; the entry keeps the positions of the later rules in the table.
int lockedPage(Works*, int) { return 0; }

// Limited to 0.3 to 5.0 s in steps of a tenth. Stepping up from 0.3 rounds 3 + 1 to 4 and stores
// 0.4.
int longPress(Works* works, int d) {
  double v = TIME_LONG_PRESS.load();
  if (d == EDIT_DOWN) v = std::fmax(0.3, stepTenths(v, -1));
  if (d == EDIT_UP) v = std::fmin(5.0, stepTenths(v, 1));
  TIME_LONG_PRESS = v;
  saveOnEnter(works, d);
  return 0;
}

// Wraps at both ends: with six choices, down from 0 gives 5 and up from 5 gives 0. The cursor keys
// do nothing here.
int screensaver(Works* works, int d) {
  ai32& idx = works->ui.saveScreenIdx;
  if (d == EDIT_DOWN) idx = idx.load() <= 0 ? SAVE_SCREEN_CHOICES - 1 : idx.load() - 1;
  if (d == EDIT_UP) idx = idx.load() >= SAVE_SCREEN_CHOICES - 1 ? 0 : idx.load() + 1;
  if (isEnter(d)) writeSetup(works);
  return 0;
}

int peakOn(Works* works, int d) {
  if (!isEnter(d)) {
    works->display.enablePwrPeak = works->display.enablePwrPeak.load() ? 0 : 1;
    return 0;
  }
  writeSetup(works);
  return 0;
}

int peakTime(Works* works, int d) {
  if (d == EDIT_DOWN) TimerPeakSec = TimerPeakSec.load() - 10 < 0 ? 0 : TimerPeakSec.load() - 10;
  if (d == EDIT_UP) TimerPeakSec = TimerPeakSec.load() + 10 > 5000 ? 5000 : TimerPeakSec.load() + 10;
  saveOnEnter(works, d);
  return 1;
}

int enableTune(Works* works, int d) {
  if (!isEnter(d)) {
    works->tuner.autoTuneMode = (works->tuner.autoTuneMode.load() & 0x01) ? 0 : 1;
    return 0;
  }
  writeSetup(works);
  return 0;
}

// Any key but ENTER moves forward through 0, 1, 2, 3 and back to 0, so the down key does not step
// back.
int forceAtt(Works* works, int d) {
  if (!isEnter(d)) {
    int v = works->amp.attenuatorTune.load() + 1;
    works->amp.attenuatorTune = static_cast<uint8_t>(v > 3 ? 0 : v);
    return 0;
  }
  writeSetup(works);
  return 0;
}

int targetSwr(Works* works, int d) {
  // Rounded, not truncated, because a float such as 1.15 may give slightly less than 115 when
  // multiplied and would then lose a step.
  int h = static_cast<int>(std::lround(works->tuner.swrEscAutoTune.load() * 100.0f));
  if (d == EDIT_DOWN) {
    h -= 1;
    // Nothing between 0 and 1.00 can be set: down from 1.00 gives 99 and so 0, and up from 0 gives
    // 1 and so 100. The top is 10.00.
    if (h < 100) h = 0;
  } else if (d == EDIT_UP) {
    h += 1;
    if (h < 100) h = 100;
  }
  h = clampInt(h, 0, 1000);
  works->tuner.swrEscAutoTune = static_cast<float>(h) / 100.0f;
  if (isEnter(d)) writeSetup(works);
  return 1;
}

// The index runs against the keys: down raises it and up lowers it, within 0 to 4.
int tuneTimeout(Works* works, int d) {
  ai32& v = works->tuner.autoTuneMaxCicli;
  if (d == EDIT_DOWN) v = clampInt(v.load() + 1, 0, 4);
  if (d == EDIT_UP) v = clampInt(v.load() - 1, 0, 4);
  if (isEnter(d)) writeSetup(works);
  return 0;
}

int atuInstalled(Works* works, int d) {
  if (!isEnter(d)) {
    // Only bit 0x80 is flipped, so the other bits of tuneEnabled keep their state.
    works->tuner.tuneEnabled = works->tuner.tuneEnabled.load() ^ 0x80;
    trace("----------> SAVE ATU: 0x%0X\n", works->tuner.tuneEnabled.load());
    return 0;
  }
  writeSetup(works);
  return 0;
}

int toggleSetting(Works* works, int d, ai32& field) {
  if (!isEnter(d)) {
    field = field.load() ? 0 : 1;
    return 0;
  }
  writeSetup(works);
  return 0;
}

int powerUnits(Works* works, int d) { return toggleSetting(works, d, works->display.powerUnits); }
int tempUnits(Works* works, int d) { return toggleSetting(works, d, works->amp.tempMode); }

int viewTx(Works* works, int d) {
  ai32& v = works->core.viewTX;
  if (d == EDIT_DOWN) v = clampInt(v.load() - 1, 0, 5);
  if (d == EDIT_UP) v = clampInt(v.load() + 1, 0, 5);
  saveOnEnter(works, d);
  return 0;
}

int refLev(Works* works, int d) {
  ai32& v = works->display.refLevelPlot;
  // The limits are tested before the step, so multiples of ten run from -300 to 100: -290 may
  // still go down to -300, which then stays.
  if (d == EDIT_DOWN && v.load() >= -299) v = v.load() - 10;
  if (d == EDIT_UP && v.load() <= 99) v = v.load() + 10;
  saveOnEnter(works, d);
  return 1;
}

int refPos(Works* works, int d) {
  ai32& v = works->display.refPosPlot;
  if (d == EDIT_DOWN && v.load() > 0) v = v.load() - 1;
  if (d == EDIT_UP && v.load() <= 9) v = v.load() + 1;
  saveOnEnter(works, d);
  return 0;
}

// Walks the series 1, 2, 5, 10, 20. Doubling would turn 2 into 4, hence the special case; on the
// way down integer division already takes 5 to 2.
int pointDiv(Works* works, int d) {
  ai32& v = works->display.pointDivPlot;
  if (d == EDIT_DOWN && v.load() > 1) v = v.load() / 2;
  if (d == EDIT_UP && v.load() <= 19) v = v.load() == 2 ? 5 : v.load() * 2;
  saveOnEnter(works, d);
  return 1;
}

int offsetPlot(Works* works, int d) {
  af64& v = works->display.offsetPlot;
  if (d == EDIT_DOWN && v.load() > -200.0) v = stepTenths(v.load(), -1);
  if (d == EDIT_UP && v.load() < 200.0) v = stepTenths(v.load(), 1);
  saveOnEnter(works, d);
  return 1;
}

// The cursor keys move between octets here, so they can't save as they do on other pages; only
// ENTER calls SaveLanParam.
int address(Works* works, int d, uint8_t* octets, ai32& cursor) {
  if (isEnter(d)) {
    SaveLanParam(works);
    return 1;
  }
  cursor = ModifyIP(d, cursor.load(), octets);
  return 1;
}

int ipPage(Works* works, int d) { return address(works, d, IP_v, CntIP); }
int subnetPage(Works* works, int d) { return address(works, d, NetMask_v, CntNetMask); }
int gatewayPage(Works* works, int d) { return address(works, d, Gateway_v, CntGateway); }
int dnsPage(Works* works, int d) { return address(works, d, DNS_v, CntDNS); }

int alarm(Works* works, int d, af32& v) {
  if (d == EDIT_DOWN) v = static_cast<float>(stepTenths(v.load(), -1));
  if (d == EDIT_UP) v = static_cast<float>(stepTenths(v.load(), 1));
  // Runs after the new limit is stored and on every key, so the check does not wait for ENTER.
  VerifyTemperature(works);
  if (isEnter(d)) writeSetup(works);
  return 1;
}

int p1Alarm(Works* works, int d) { return alarm(works, d, works->amp.maxTemperature); }
int p2Alarm(Works* works, int d) { return alarm(works, d, works->amp.maxTemperature2); }

int fanMode(Works* works, int d) {
  if (!isEnter(d)) {
    works->amp.FANmode = works->amp.FANmode.load() == 0 ? 1 : 0;
    trace("works->FANmode %i\n", works->amp.FANmode.load());
    return 0;
  }
  works->amp.fanForce = 1;
  writeSetup(works);
  return 0;
}

// Steps of ten, tested before stepping: from a multiple of ten the value stays within 10 to 10000.
// ENTER also queues the command for the amplifier, since writing the settings alone sends nothing.
int freqPeriod(Works* works, int d) {
  ai32& v = works->amp.freqPeriodTime;
  if (d == EDIT_DOWN && v.load() >= 11) v = v.load() - 10;
  if (d == EDIT_UP && v.load() <= 9999) v = v.load() + 10;
  if (isEnter(d)) {
    IncPNTIn_CMDLinear(LIN_SET_FREQ_SENSE, works);
    writeSetup(works);
  }
  return 1;
}

int factory(Works* works, int d) {
  ai32& c = works->ui.factoryChoice;
  if (!isEnter(d)) {
    c = c.load() ? 0 : 1;
    return 0;
  }
  if (c.load()) FactoryDefault(works);
  return 0;
}

// Bit 0x02 is more than this page's choice: while it is set, softwareUpdate takes
// ReadSystemGetpack2 instead of the normal path.
int remoteService(Works* works, int d) {
  au8& f = works->sys.sysFlags;
  if (!isEnter(d)) {
    f.fetch_xor(0x02);
    return 0;
  }
  if (f.load() & 0x02) {
    RemoteConnection();
    trace("Start REMOTE SRV\n");
  }
  return 0;
}

// The amplifier transmits or reports its alarm bit: no update now.
bool updateLocked(Works* works) {
  if ((works->amp.statusFlags[1].load() & 0x01) || (works->amp.statusFlags[3].load() & 0x08)) {
    works->ui.operatorMsgFlags.fetch_or(MSG_LOCKED);
    return true;
  }
  return false;
}

// Acts on the choice in bit 0x08 that swUpdate flips. It runs in the caller's thread, sleeping 2 s
// before the update and 5 s before the reboot, so ModifyParameter does not return meanwhile.
void softwareUpdate(Works* works) {
  if (updateLocked(works)) return;
  UiState& ui = works->ui;
  if ((works->sys.sysFlags.load() & 0x08) == 0) {
    ui.operatorMsgFlags.fetch_and(static_cast<uint8_t>(~MSG_UPDATE));
    return;
  }
  ui.updateResult = 0;
  ui.operatorMsgFlags.fetch_or(MSG_UPDATE);
  DeleteLastGoodLink();
  sleepMs(2000);
  int result;
  if (works->sys.sysFlags.load() & 0x02) {
    trace("!!!!!!!!!!!!!!!!!!!Start SERVICE AGG UI...\n");
    result = ReadSystemGetpack2(works);
    trace("!!!!!!!!!!!!!!!!!!!AGG SW SERVICE end: exit %i\n", result);
  } else if (works->sys.updateState.load() == 1) {
    trace("!!!!!!!!!!!!!!!!!!!Start AGG UI...\n");
    result = ReadSystemGetpack(works);
    trace("!!!!!!!!!!!!!!!!!!!AGG SW end: exit %i\n", result);
  } else {
    return;
  }
  ui.updateResult = result;
  // Any result but 0 ends here without a reboot, and updateResult keeps the code.
  if (result != 0) return;
  trace("!!!!!!!!!!!!!!!!!!!AGG SW Wait 5s to exit... %i\n", result);
  sleepMs(5000);
  runShell(sysPath("/sbin/reboot"));
}

int swUpdate(Works* works, int d) {
  au8& f = works->sys.sysFlags;
  if (!isEnter(d)) {
    if (f.load() & 0x08) {
      f.fetch_and(static_cast<uint8_t>(~0x08));
    } else {
      DeleteLastGoodLink();
      f.fetch_or(0x08);
    }
    return 0;
  }
  softwareUpdate(works);
  return 0;
}

// Bit 0x01 holds the choice. ENTER on yes only queues a reset command for the amplifier; ENTER on
// no clears bit 0x04 instead.
int fwUpdate(Works* works, int d) {
  au8& f = works->sys.sysFlags;
  if (!isEnter(d)) {
    f.fetch_xor(0x01);
    return 0;
  }
  if (updateLocked(works)) return 0;
  if (f.load() & 0x01) {
    IncPNTIn_CMDLinear(LIN_MICRO_RESET_ON, works);
    trace("Start AGGFW\n");
  } else {
    f.fetch_and(static_cast<uint8_t>(~0x04));
  }
  return 0;
}

int turnOff(Works* works, int d) {
  ai32& c = works->ui.powerOffChoice;
  if (!isEnter(d)) {
    c = c.load() ? 0 : 1;
    return 0;
  }
  // TinyTransfer sends whatever tinyCmd holds other than 0xFF, so storing the byte is the whole
  // request.
  if (c.load()) works->ui.tinyCmd = 0x85;
  return 0;
}

// Complete, wide and model in turn (down goes back); ENTER saves the
// choice in its own file.
int tuneSearch(Works* works, int d) {
  au8& p = works->tuner.tuneProcedure;
  if (!isEnter(d)) {
    // Going back adds one less than the count, so the remainder is never taken of a negative
    // number: with three procedures, down from 0 gives (0 + 2) % 3 = 2.
    int step = d == EDIT_DOWN ? TUNE_PROCEDURES - 1 : 1;
    p = static_cast<uint8_t>((p.load() + step) % TUNE_PROCEDURES);
    return 0;
  }
  SaveTuneProcedure(works);
  return 0;
}

// Indexed by menuPage, so the order must follow the menu's pages. A new page needs its rule at the
// same position; too few entries would leave null pointers at the end, which ModifyParameter would
// call.
const PageRule RULES[MENU_PAGES_MAX] = {
    maxBanks,    rxFilters,  useMode,     lockedPage,  longPress,  screensaver,   peakOn,   peakTime, enableTune,
    forceAtt,    targetSwr,  tuneTimeout, atuInstalled, powerUnits, tempUnits,    viewTx,   refLev,   refPos,
    pointDiv,    offsetPlot, ipPage,      subnetPage,  gatewayPage, dnsPage,      p1Alarm,  p2Alarm,  fanMode,
    freqPeriod,  factory,    remoteService, swUpdate,  fwUpdate,   turnOff,     tuneSearch,
};

}  // namespace

int ModifyParameter(Works* works, int direction) {
  int page = works->ui.menuPage.load();
  if (page < 0 || page >= MENU_PAGES_MAX) return 0;
  if (direction < EDIT_ENTER || direction > EDIT_RIGHT) return 0;
  return RULES[page](works, direction);
}

int ModifyIP(int direction, int cursor, uint8_t* octets) {
  // Clamped first, so a stray stored cursor can't reach outside the four octets.
  cursor = clampInt(cursor, 0, 3);
  switch (direction) {
    case EDIT_DOWN:
      // The cast makes the wrap, 0 - 1 becoming 255; nothing carries into the next octet.
      storeOctet(octets, cursor, static_cast<uint8_t>(loadOctet(octets, cursor) - 1));
      break;
    case EDIT_UP:
      storeOctet(octets, cursor, static_cast<uint8_t>(loadOctet(octets, cursor) + 1));
      break;
    case EDIT_LEFT:
      cursor = cursor == 0 ? 3 : cursor - 1;
      break;
    case EDIT_RIGHT:
      cursor = cursor == 3 ? 0 : cursor + 1;
      break;
    default:
      break;
  }
  return cursor;
}

// Edits a copy of the whole table and puts it back at the end. A row or column out of range
// returns before anything is written.
void ModifytabAntenna(Works* works, int down) {
  int row = works->ui.tableRow.load();
  int col = works->ui.tableCol.load();
  BandTableCopy t = GetBandTable(works);
  if (row < 0 || row >= t.count || col < 0 || col > 4) return;
  BandRow& r = t.rows[row];
  switch (col) {
    case 0: {
      double v = stepTenths(r.drive, down ? -1 : 1);
      r.drive = static_cast<float>(std::fmin(5.0, std::fmax(0.0, v)));
      break;
    }
    case 1:
      // The attenuator stops at 0 going down but wraps from 3 to 0 going up, while the antenna
      // below wraps both ways within 1 to 3.
      if (down)
        r.attenuator = r.attenuator == 0 ? 0 : r.attenuator - 1;
      else
        r.attenuator = r.attenuator >= 3 ? 0 : r.attenuator + 1;
      break;
    case 2:
      r.operate = r.operate == 1 ? 0 : 1;
      break;
    case 3:
      if (down)
        r.antenna = r.antenna <= 1 ? 3 : r.antenna - 1;
      else
        r.antenna = r.antenna >= 3 ? 1 : r.antenna + 1;
      break;
    case 4:
      r.atuBypass = r.atuBypass == 1 ? 0 : 1;
      break;
  }
  PutBandTable(works, t);
}

// The order matters: the defaults are set first, then the new passphrase, and only then is the
// setup written, so the saved file carries both. The tune procedure has its own file and is
// therefore reset and saved separately.
void FactoryDefault(Works* works) {
  for (int bank = 0; bank <= 19; bank++) DeleteBankFiles(works, bank);
  InitGlobalVar(works);
  initSetup(works);
  works->remote.passphrase.set(NewPassphrase());
  writeSetup(works);
  readSetup(works);
  works->tuner.tuneProcedure = TUNE_PROCEDURE_COMPLETE;
  SaveTuneProcedure(works);
  VerifyTemperature(works);
  // Cleared after VerifyTemperature has run, so entries it may have listed go as well.
  for (int code : {ERR_TEMP1_LATCHED, ERR_TEMP1_ALARM, ERR_TEMP2_LATCHED, ERR_TEMP2_ALARM, ERR_TEMP1_WARN,
                   ERR_TEMP2_WARN})
    DeleteErrore(works, code);
  InitMicroCmd(works);
  LoadAllBankTable(works, works->config.numBanco.load());
  // No row has this index, so no row number from the old tables is kept.
  works->core.bandRow = -1;
  // Back to no, so another ENTER on the page does not reset everything again.
  works->ui.factoryChoice = 0;
}

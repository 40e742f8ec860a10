/*
 * Turns key events into actions of the current screen. DecodeTasto drops keys that must not act,
 * then picks a handler from HANDLERS by screenState; the handler changes the shared state in
 * Works, queues commands for the controller and may switch to another screen. Most keys end with
 * NORMAL, while the step keys use stepKey to ask for repeats. PanelControlKey skips the table and
 * calls the same helpers as the main and tune screens, so the checks inside those helpers hold for
 * both ways in.
 */
#include "ui/Keys.h"

#include "alarms/ErrorList.h"
#include "alarms/Recovery.h"
#include "amp/BandLogic.h"
#include "config/BankFiles.h"
#include "config/Banks.h"
#include "config/FileMaint.h"
#include "config/FilterLoad.h"
#include "config/Filters.h"
#include "config/Setup.h"
#include "display/Fb.h"
#include "display/Png.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"
#include "tuner/ManualTune.h"
#include "tuner/TuneControl.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneWord.h"
#include "tuner/WorkMode.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/Pages.h"
#include "ui/ParamEdit.h"
#include "ui/Screen.h"
#include "ui/ScreenSaver.h"
#include "ui/WorkImage.h"

namespace {

// What a handler reports: REPEAT asks for the repeat steps; NORMAL lets
// the dispatcher clear the second-function message and report 0.
constexpr int NORMAL = -1;

using Handler = int (*)(Works* works, int button, bool isLong);

// Changes the screen number alone; the picture, the button labels and the screenMode bits are left
// to the caller.
void go(Works* works, int screen) { works->ui.screenState = screen; }

// The four helpers here change bits with one atomic operation, so a bit that another thread
// changes in the same byte at that moment is not lost.
void setMsg(Works* works, unsigned bits) { works->ui.operatorMsgFlags.fetch_or(static_cast<uint8_t>(bits)); }
void clearMsg(Works* works, unsigned bits) { works->ui.operatorMsgFlags.fetch_and(static_cast<uint8_t>(~bits)); }
void setMode(Works* works, unsigned bits) { works->ui.screenMode.fetch_or(static_cast<uint8_t>(bits)); }
void clearMode(Works* works, unsigned bits) { works->ui.screenMode.fetch_and(static_cast<uint8_t>(~bits)); }

void background(Works* works, const char* name) {
  works->display.imageName.set(name);
  getPng(works, 1);
  fbSetBack(works->display.fb);
}

bool transmitting(Works* works) { return (works->amp.statusFlags[1].load() & 0x01) != 0; }

// Wider than transmitting(): any of the three low bits of the second status byte counts, and so
// does bit 3 of the fourth. A second byte of 0x04 is busy but not transmitting.
bool busy(Works* works) {
  return (works->amp.statusFlags[1].load() & 0x07) != 0 || (works->amp.statusFlags[3].load() & 0x08) != 0;
}

bool tuningEnabled(Works* works) { return (works->tuner.autoTuneMode.load() & 0x01) != 0; }

// Next index in 0..limit-1. With limit 3 the steps run 0, 1, 2, 0; an index already past the
// limit, or a limit of 0, gives 0.
int wrapUp(int v, int limit) { return v + 1 >= limit ? 0 : v + 1; }

// The transceiver requests of the manual screen: bit 0 a request is
// pending, bit 1 transmit, bits 4 and 5 the wait for the AN answer.
constexpr uint8_t TRX_REQUEST = 0x01;
constexpr uint8_t TRX_TRANSMIT = 0x02;
constexpr uint8_t TRX_WAIT_AN = 0x10;
constexpr uint8_t TRX_AN_SEEN = 0x20;

// Builds the new value in a local and stores it once, so no reader sees transmit cleared without
// the request bit set. From 0x33, clearing nothing more gives 0x31; clearing both wait bits as
// well gives 0x01.
void requestReceive(Works* works, uint8_t alsoClear) {
  au8& r = works->tuner.keyTuneRequest;
  uint8_t v = r.load();
  v = static_cast<uint8_t>((v | TRX_REQUEST) & ~(TRX_TRANSMIT | alsoClear));
  r = v;
}

// The amplifier's line, as key 2 of the main screen steps it: 0..3 the
// attenuator in line, 4 bypassed (standby); kept in the bank.
void setAmpLine(Works* works, int idx) {
  AmpState& amp = works->amp;
  if (idx <= 3) {
    amp.attenuator = static_cast<uint8_t>(idx);
    // The command carries only its code, so the attenuator is stored before it is queued. It also
    // enters the ring ahead of the bypass-off command.
    IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR, works);
    if (amp.ampBypass.load() == 1) {
      trace("------------- 2 SET AB0!!\n");
      IncPNTIn_CMDLinear(LIN_AMP_BYPASS_OFF, works);
    }
  } else if (amp.ampBypass.load() != 1) {
    // The attenuator field is left alone here, which lets CONTROL_OPERATE come back to the same
    // setting later.
    IncPNTIn_CMDLinear(LIN_AMP_BYPASS_ON, works);
  }
  SaveToBank(works, works->config.numBanco.load(), amp.antenna.load());
}

// Key 3 of the main screen: the next antenna, not while the amplifier is busy.
void nextAntenna(Works* works) {
  AmpState& amp = works->amp;
  // With debug enabled the busy check is skipped and the antenna may be changed at any time.
  if (busy(works) && works->ui.enableDebug.load() == 0) {
    setMsg(works, MSG_LOCKED);
    return;
  }
  amp.antenna = amp.antenna.load() >= 2 ? 0 : amp.antenna.load() + 1;
  IncPNTIn_CMDLinear(LIN_SELECT_ANTENNA, works);
  // The antenna is read again here, so the bank is saved with the new antenna and not the one just
  // left.
  SaveToBank(works, works->config.numBanco.load(), amp.antenna.load());
}

// Screen 0.
int mainScreen(Works* works, int button, bool isLong) {
  // Keys 1 to 5 are first offered to EscFromStatus, and a non-zero result uses the key up. The
  // long presses of keys 1 and 2 and both presses of key 6 go straight to the switch.
  if (button >= 1 && button <= 5 && !(isLong && (button == 1 || button == 2)) && EscFromStatus(works)) return NORMAL;
  AmpState& amp = works->amp;
  switch (button) {
    case 1:
      if (isLong) {
        setMode(works, MODE_MEM_TABLE);
        background(works, "statusB");
        go(works, SCR_MEM_TABLE);
        LblMenuAntenna(works);
        return NORMAL;
      }
      // Unlike the antenna key, this lock is not lifted by debug mode.
      if (busy(works)) {
        setMsg(works, MSG_LOCKED);
        return NORMAL;
      }
      trace("BANCO %x\n", works->config.numBanco.load());
      ChangeBanco(works);
      clearMsg(works, MSG_LOCKED);
      return NORMAL;
    case 2: {
      if (isLong) return NORMAL;
      // Bypass counts as position 4 after the attenuator settings 0 to 3. At rest, 3 steps to 4
      // (bypass) and bypass steps to 5, which wraps to 0. While transmitting, 3 steps to 0 so that
      // bypass is passed over, and a press made in bypass is refused with an error.
      int idx = amp.ampBypass.load() == 1 ? 4 : amp.attenuator.load();
      idx++;
      if (transmitting(works)) {
        if (amp.ampBypass.load() == 1) {
          AddErrore(works, ERR_CMD_UNAVAILABLE);
          return NORMAL;
        }
        if (idx > 3) idx = 0;
      } else if (idx > 4) {
        idx = 0;
      }
      setAmpLine(works, idx);
      return NORMAL;
    }
    case 3:
      nextAntenna(works);
      return NORMAL;
    case 4:
      go(works, SCR_TUNE);
      return NORMAL;
    case 5:
      go(works, SCR_MENU);
      return NORMAL;
    case 6:
      if (isLong) {
        setMode(works, MODE_STATUS);
        background(works, "status");
        go(works, SCR_STATUS);
        if (works->ui.enableDebug.load() != 0) {
          SetButtonLabel(works, SCR_STATUS, 3, 0, "SET stBy");
          SetButtonLabel(works, SCR_STATUS, 4, 0, "SET 5att");
          SetButtonLabel(works, SCR_STATUS, 5, 0, "SET 0att");
        }
        return NORMAL;
      }
      // On an error the short key 6 only deals with the error; the view changes only when
      // GPIO_Errori reports nothing.
      if (GPIO_Errori(works)) {
        works->tuner.tuneFineRequest = 0;
        return NORMAL;
      }
      {
        // Views run 1 to 5, so 5 gives 6 and wraps to 1. The new number is stored before
        // SetWorkImg and writeSetup, and all the mode bits are dropped with the old view.
        int view = works->core.viewType.load() + 1;
        works->core.viewType = view > 5 ? 1 : view;
        works->ui.screenMode = 0;
        works->core.needleAngle[0] = 0;
        SetWorkImg(works);
        writeSetup(works);
        logInfo("type to %d\n", works->core.viewType.load());
      }
      return NORMAL;
    default:
      return NORMAL;
  }
}

// Screen 1.
int menuScreen(Works* works, int button, bool) {
  UiState& ui = works->ui;
  int count = ui.menuPageCount.load();
  // With a count of 0, key 3 on page 0 would store page -1.
  if (count <= 0) return NORMAL;
  switch (button) {
    case 1:
      // While this flag is set the menu cannot be left by key 1; editScreen tests the same bit
      // before it returns to the menu.
      if (works->sys.sysFlags.load() & 0x08) return NORMAL;
      clearMsg(works, MSG_UPDATE | MSG_LOCKED);
      go(works, SCR_MAIN);
      break;
    case 3:
      // The item number belongs to a page, so each page change starts again at item 0.
      ui.menuItem = 0;
      ui.menuPage = ui.menuPage.load() <= 0 ? count - 1 : ui.menuPage.load() - 1;
      break;
    case 4:
      ui.menuPage = wrapUp(ui.menuPage.load(), count);
      ui.menuItem = 0;
      break;
    case 6:
      // A locked page can be looked at, but key 6 does not open it for editing.
      if (!MenuItemOf(ui.menuPage.load()).locked) go(works, SCR_EDIT);
      break;
    default:
      break;
  }
  return NORMAL;
}

// The step keys of the edit and manual-tune screens (buttons 2..5): the
// step has been made; the second-function message goes, also at the
// release that follows a hold (a hold sets it again before its next
// step), and repeat says whether the key steps on while held.
int stepKey(Works* works, int repeat) {
  clearMsg(works, MSG_SECOND_FUNCTION);
  return repeat;
}

// Also the guard for the tables indexed by button in editScreen and manualScreen.
bool isStepKey(int button) { return button >= 2 && button <= 5; }

// Screen 2.
int editScreen(Works* works, int button, bool) {
  // Direction code for ModifyParameter by button: key 2 sends 3, key 3 sends 4, key 4 sends 1 and
  // key 5 sends 2. Code 0 is sent by key 6 alone, when editing ends.
  static const int DIRECTION[7] = {0, 0, 3, 4, 1, 2, 0};
  if (isStepKey(button)) return stepKey(works, ModifyParameter(works, DIRECTION[button]));
  if (button == 6) {
    ModifyParameter(works, 0);
    // The mode bits tell which screen opened the editor and so where key 6 returns. Without a
    // filter bit it goes back to the menu, unless system flag 0x08 keeps the user on this screen.
    uint8_t mode = works->ui.screenMode.load();
    if (mode & MODE_FILTERS)
      go(works, SCR_FILTERS);
    else if (mode & MODE_FILTER_FILE)
      go(works, SCR_FILTER_FILE);
    else if ((works->sys.sysFlags.load() & 0x08) == 0)
      go(works, SCR_MENU);
  }
  return NORMAL;
}

// Shared by both tune keys and CONTROL_TUNE; fine is 1 for a fine tune and 0 for a complete one.
// The text is used as the trace format, so it must take exactly one integer. In bypass nothing
// starts: the message is set and the earlier request value stays. Otherwise the request is stored
// before GoTune is called.
void startTune(Works* works, const char* what, uint8_t fine) {
  trace(what, works->tuner.tunerBypass.load());
  if (works->tuner.tunerBypass.load()) {
    setMsg(works, MSG_BYPASS_ACTIVE);
    return;
  }
  clearMsg(works, MSG_BYPASS_NOT_SAVED);
  works->tuner.tuneFineRequest = fine;
  GoTune(works);
}

// The long key 6 of the tune screen: the controller's protection cleared
// and its settings sent again.
void resetMachine(Works* works) {
  trace("-------------RESET MACCHINA \n");
  IncPNTIn_CMDLinear(LIN_PROTECT_OFF, works);
  IncPNTIn_CMDLinear(LIN_CLEAR_PROTECTION, works);
  // In work mode 0 the frequency comes from the amplifier's own counter, so there is none to send.
  if (works->trx.modeWorkIdx.load() != 0) IncPNTIn_CMDLinear(LIN_SET_FREQ, works);
  IncPNTIn_CMDLinear(LIN_SET_THRESHOLDS, works);
  IncPNTIn_CMDLinear(LIN_AMP_BYPASS_OFF, works);
  IncPNTIn_CMDLinear(LIN_SET_AN, works);
  IncPNTIn_CMDLinear(LIN_SELECT_ANTENNA, works);
  IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR, works);
}

// Screen 3.
int tuneScreen(Works* works, int button, bool isLong) {
  TunerState& t = works->tuner;
  switch (button) {
    case 1:
      t.tuneFineRequest = 0;
      clearMsg(works, MSG_BYPASS_NOT_SAVED | MSG_LOCKED | MSG_TUNE_DISABLED | MSG_BYPASS_ACTIVE);
      // While a tune runs, key 1 clears the messages but stays on this screen.
      if (t.tuneState.load() == 0) go(works, SCR_MAIN);
      break;
    case 2:
      startTune(works, "xxxxx FINE AUTO TUNE_ByPass %x\n", 1);
      break;
    case 3:
      startTune(works, "xxxxx COMPLETE AUTO TUNE_ByPass %x\n", 0);
      break;
    case 4:
      if (!tuningEnabled(works)) {
        setMsg(works, MSG_TUNE_DISABLED);
        break;
      }
      t.tuneFineRequest = 0;
      clearMsg(works, MSG_BYPASS_NOT_SAVED);
      trace("xxxxx TUNE_ByPass %x\n", t.tunerBypass.load());
      // The flag is changed before the follow-up call in both directions: leaving bypass goes
      // through GestioneLoadTuneVal, entering it just queues a command. The new state is then
      // saved to the bank.
      if (t.tunerBypass.load()) {
        t.tunerBypass = 0;
        GestioneLoadTuneVal(works);
      } else {
        t.tunerBypass = 1;
        IncPNTIn_CMDLinear(LIN_TUNE_BYPASS_ON, works);
      }
      SaveToBank(works, works->config.numBanco.load(), works->amp.antenna.load());
      break;
    case 6:
      // Errors come first, so while GPIO_Errori reports one even a long press does not reach
      // resetMachine.
      if (GPIO_Errori(works)) {
        t.tuneFineRequest = 0;
        break;
      }
      t.tuneFineRequest = 0;
      clearMsg(works, MSG_BYPASS_NOT_SAVED);
      if (isLong) {
        resetMachine(works);
        break;
      }
      if (!tuningEnabled(works)) {
        setMsg(works, MSG_TUNE_DISABLED);
      } else if (works->ui.manualEntered.load() == 0) {
        works->ui.manualEntered = 1;
        IncPNTIn_CMDLinear(LIN_READ_TUNE, works);
        go(works, SCR_MANUAL);
        ImpostaLblManuale(works);
      } else {
        works->ui.manualEntered = 0;
      }
      break;
    default:
      break;
  }
  return NORMAL;
}

// Screen 4.
int manualScreen(Works* works, int button, bool isLong) {
  // Entries 0 and 1 are null and must not be called; isStepKey lets only buttons 2 to 5 reach the
  // table.
  static void (*const STEP[6])(Works*) = {nullptr, nullptr, ManualLDown, ManualLUp, ManualCDown, ManualCUp};
  if (isStepKey(button)) {
    STEP[button](works);
    // A short press makes a single step and returns 0. A long press returns 1, which DecodeTasto
    // hands back so that the held key goes on stepping.
    return stepKey(works, isLong ? 1 : 0);
  }
  switch (button) {
    case 1:
      if (isLong) {
        ManualModeStep(works);
        return NORMAL;
      }
      requestReceive(works, 0);
      // The save screen starts on the bank and antenna in use, so pressing key 6 there at once
      // saves to the current place.
      works->ui.saveBank = works->config.numBanco.load();
      works->ui.saveAntenna = works->amp.antenna.load();
      go(works, SCR_SAVE_TUNE);
      return NORMAL;
    case 6:
      // Key 6 is a toggle on the transmit bit. Stopping also drops both wait bits, so an
      // unanswered wait does not survive into the next start.
      if (works->tuner.keyTuneRequest.load() & TRX_TRANSMIT) {
        requestReceive(works, TRX_WAIT_AN | TRX_AN_SEEN);
        SetButtonLabel(works, SCR_MANUAL, 6, 0, "StartTX");
        return NORMAL;
      }
      if (works->amp.statusFlags[0].load() & 0x01) {
        works->amp.antennaIn = 0;
        IncPNTIn_CMDLinear(LIN_SET_AN, works);
        // Raised before the transmit request below, so whoever sees that request already sees that
        // it has to wait for the answer.
        works->tuner.keyTuneRequest.fetch_or(TRX_WAIT_AN);
      }
      works->tuner.keyTuneRequest.fetch_or(TRX_REQUEST | TRX_TRANSMIT);
      SetButtonLabel(works, SCR_MANUAL, 6, 0, "StopTX");
      return NORMAL;
    default:
      return NORMAL;
  }
}

// Screen 5.
int deviceErrorScreen(Works* works, int button, bool) {
  CoreState& core = works->core;
  int device = core.openError.load();
  // Other keys leave the error standing. The device number was copied above because the next step
  // clears openError, and the copy still decides what is started or switched off.
  if (button != 5 && button != 6) return NORMAL;
  core.openError = -1;
  ThreadStarters& s = works->starters;
  // Key 5 tries the device again. For device 1 key 6 does the same, as it has no setting here that
  // could switch it off.
  if (button == 5 || device == 1) {
    switch (device) {
      case 1:
        callStarter(s.StartThreadLinear, works);
        break;
      case 2:
        callStarter(s.StartThreadCAT, works);
        break;
      case 3:
        callStarter(s.StartThreadZOL, works);
        break;
      case 5:
        callStarter(s.StartZolReadFFT, works);
        break;
      default:
        break;
    }
    return NORMAL;
  }
  // Key 6 gives the device up: its enable flag in the settings goes to the character '0' and no
  // thread is started.
  if (device == 2) works->setup->EnableCAT = '0';
  if (device == 3) works->setup->serialLinkEnable = '0';
  if (device == 5) works->setup->EnableFFT = '0';
  return NORMAL;
}

void refreshInterfaceLabel(Works* works, int screen) {
  go(works, screen);
  LblMenuAntenna(works);
}

// Screen 6.
int memTableScreen(Works* works, int button, bool isLong) {
  UiState& ui = works->ui;
  int rows = works->config.bandCount.load();
  switch (button) {
    case 1:
      if (isLong) {
        // From here DecodeTasto ignores every key for as long as shutdownState is non-zero.
        ui.shutdownState = 1;
        break;
      }
      clearMode(works, MODE_MEM_TABLE);
      SetWorkImg(works);
      go(works, SCR_MAIN);
      break;
    case 2: {
      // Steps 0, 1, 2, 0; the value -1 for no mode yet becomes 0. The new mode must be stored
      // before SetModeWorkIDX, which reads it from there to switch the links.
      int m = works->trx.modeWorkIdx.load() + 1;
      works->trx.modeWorkIdx = m > 2 ? 0 : m;
      SetModeWorkIDX(works);
      SaveToBank(works, works->config.numBanco.load(), works->amp.antenna.load());
      LblMenuAntenna(works);
      break;
    }
    case 3:
      // An empty table keeps its row number; without the check, stepping back from row 0 would
      // store -1.
      if (rows > 0) ui.tableRow = ui.tableRow.load() <= 0 ? rows - 1 : ui.tableRow.load() - 1;
      break;
    case 4:
      if (rows > 0) ui.tableRow = wrapUp(ui.tableRow.load(), rows);
      break;
    case 5:
      go(works, SCR_UTILITIES);
      break;
    case 6:
      ui.tableCol = 0;
      go(works, SCR_MEM_EDIT);
      break;
    default:
      break;
  }
  return NORMAL;
}

// Screen 7.
int memEditScreen(Works* works, int button, bool) {
  UiState& ui = works->ui;
  int bank = works->config.numBanco.load();
  switch (button) {
    case 1:
      // Key 1 leaves without saving and loads the bank's configuration again; only key 6 calls
      // SaveTabConfig. The column then becomes -1, outside the 0 to 4 that keys 2 and 3 step
      // through.
      LoadTabConfig(works, bank);
      ui.tableCol = -1;
      refreshInterfaceLabel(works, SCR_MEM_TABLE);
      break;
    case 2:
      ui.tableCol = ui.tableCol.load() <= 0 ? 4 : ui.tableCol.load() - 1;
      break;
    case 3:
      ui.tableCol = wrapUp(ui.tableCol.load(), 5);
      break;
    case 4:
      ModifytabAntenna(works, 1);
      break;
    case 5:
      ModifytabAntenna(works, 0);
      break;
    case 6:
      SaveTabConfig(works, bank);
      break;
    default:
      break;
  }
  return NORMAL;
}

// Screen 8.
int saveTuneScreen(Works* works, int button, bool) {
  UiState& ui = works->ui;
  switch (button) {
    case 1:
      go(works, SCR_MAIN);
      break;
    case 2:
      ui.saveBank = wrapUp(ui.saveBank.load(), works->config.maxBank.load());
      break;
    case 3:
      ui.saveAntenna = ui.saveAntenna.load() >= 2 ? 0 : ui.saveAntenna.load() + 1;
      break;
    case 6:
      // A tune word that decodes to 3 is not stored. The message is set instead, and the tune
      // screen opens in either case.
      if (DecodeModoFromTuneval(works->tuner.tuneWord.load()) == 3) {
        setMsg(works, MSG_BYPASS_NOT_SAVED);
      } else {
        // The chosen bank may not be the one in use, so its table is loaded before the tune is
        // inserted, and the current bank's tables are loaded again afterwards.
        LoadTabAtu(works, ui.saveBank.load(), ui.saveAntenna.load());
        InsertTuneToMem(works, ui.saveBank.load(), ui.saveAntenna.load());
        LoadAllBankTable(works, works->config.numBanco.load());
      }
      go(works, SCR_TUNE);
      break;
    default:
      break;
  }
  return NORMAL;
}

// Screen 9.
int utilitiesScreen(Works* works, int button, bool) {
  switch (button) {
    case 1:
      refreshInterfaceLabel(works, SCR_MEM_TABLE);
      break;
    case 2:
      // The copy origin is preset to the bank in use; the destination keeps its last value.
      works->ui.copyOrigin = works->config.numBanco.load();
      go(works, SCR_COPY_BANK);
      break;
    case 3:
      works->ui.resetTarget = works->config.numBanco.load();
      go(works, SCR_RESET_BANK);
      break;
    default:
      break;
  }
  return NORMAL;
}

// Screen 10.
int copyBankScreen(Works* works, int button, bool) {
  UiState& ui = works->ui;
  int maxBank = works->config.maxBank.load();
  switch (button) {
    case 1:
      go(works, SCR_MEM_TABLE);
      break;
    case 2:
      ui.copyOrigin = wrapUp(ui.copyOrigin.load(), maxBank);
      break;
    case 3:
      ui.copyDest = wrapUp(ui.copyDest.load(), maxBank);
      break;
    case 6: {
      int from = ui.copyOrigin.load(), to = ui.copyDest.load();
      // The calls hand over no table, only the bank and antenna, so what is loaded passes through
      // shared state and each load must be followed at once by its save. Copying 1 to 3 does this
      // for antennas 0, 1 and 2, then for the configuration. The last load brings the current bank
      // back.
      for (int a = 0; a < 3; a++) {
        LoadTabAtu(works, from, a);
        SaveTabAtu(works, to, a);
      }
      LoadTabConfig(works, from);
      SaveTabConfig(works, to);
      LoadAllBankTable(works, works->config.numBanco.load());
      go(works, SCR_MEM_TABLE);
      break;
    }
    default:
      break;
  }
  return NORMAL;
}

// Screen 11.
int resetBankScreen(Works* works, int button, bool) {
  UiState& ui = works->ui;
  int maxBank = works->config.maxBank.load();
  switch (button) {
    case 1:
      go(works, SCR_MEM_TABLE);
      break;
    case 2:
      // The target runs one step further than a bank number: the value maxBank stands for all
      // banks. With maxBank 4 the steps are 0, 1, 2, 3, 4, 0, and key 6 on 4 deletes banks 0 to 3.
      ui.resetTarget = ui.resetTarget.load() >= maxBank ? 0 : ui.resetTarget.load() + 1;
      break;
    case 6: {
      int target = ui.resetTarget.load();
      if (target >= maxBank) {
        for (int b = 0; b < maxBank; b++) DeleteBankFiles(works, b);
      } else {
        DeleteBankFiles(works, target);
      }
      LoadAllBankTable(works, works->config.numBanco.load());
      works->core.bandRow = -1;
      go(works, SCR_MEM_TABLE);
      break;
    }
    default:
      break;
  }
  return NORMAL;
}

// Screen 12.
int filtersScreen(Works* works, int button, bool) {
  ConfigState& c = works->config;
  switch (button) {
    case 1:
      if (works->ui.screenMode.load() & MODE_FILTERS) {
        clearMode(works, MODE_FILTERS);
        SetWorkImg(works);
        go(works, SCR_MENU);
      }
      break;
    case 2:
      c.filterIdx = c.filterIdx.load() <= 0 ? FILTER_ROWS - 1 : c.filterIdx.load() - 1;
      break;
    case 3:
      c.filterIdx = wrapUp(c.filterIdx.load(), FILTER_ROWS);
      break;
    case 4:
      // The filter files of a USB stick: no menu page leads there.
      clearMode(works, MODE_FILTERS);
      // One mode bit replaces the other because key 1 of each filter screen acts only while its
      // own bit is set, and editScreen uses them to find its way back.
      setMode(works, MODE_FILTER_FILE);
      go(works, SCR_FILTER_FILE);
      break;
    case 5:
      EnDisFilter(works, 1);
      break;
    case 6:
      EnDisFilter(works, 0);
      break;
    default:
      break;
  }
  return NORMAL;
}

// Screen 13.
int statusScreen(Works* works, int button, bool isLong) {
  if (button == 1) {
    if (isLong) {
      works->ui.shutdownState = 1;
    } else {
      EscFromStatus(works);
      go(works, SCR_MAIN);
    }
    return NORMAL;
  }
  if (works->ui.enableDebug.load() == 0) return NORMAL;
  int bank = works->config.numBanco.load();
  // The last argument follows the scale of setAmpLine, where 4 is standby and 0 to 3 are
  // attenuator settings. Keys and values must agree with the labels mainScreen sets when it opens
  // this screen in debug mode.
  if (button == 3) SaveToBankDebug(works, bank, 4);
  if (button == 4) SaveToBankDebug(works, bank, 3);
  if (button == 5) SaveToBankDebug(works, bank, 0);
  return NORMAL;
}

// Screen 14.
int filterFileScreen(Works* works, int button, bool) {
  ConfigState& c = works->config;
  int files = c.filterFileCount.load();
  switch (button) {
    case 1:
      if (works->ui.screenMode.load() & MODE_FILTER_FILE) ExitFromFilterLoad(works);
      break;
    case 2:
      // A new choice makes the last check's result stale, so it returns to 0; key 6 sets 1 when
      // the check fails and 2 when it passes.
      c.filterFileResult = 0;
      if (files > 0) c.filterFileIdx = c.filterFileIdx.load() <= 0 ? files - 1 : c.filterFileIdx.load() - 1;
      break;
    case 3:
      c.filterFileResult = 0;
      if (files > 0) c.filterFileIdx = wrapUp(c.filterFileIdx.load(), files);
      break;
    case 4:
      ListFile_Filter(works);
      break;
    case 6:
      if (VeryfyFilterFileUSB(works) != 0) {
        c.filterFileResult = 1;
      } else {
        c.filterFileResult = 2;
        go(works, SCR_FILTER_CONFIRM);
      }
      break;
    default:
      break;
  }
  return NORMAL;
}

// Screen 15.
int filterConfirmScreen(Works* works, int button, bool) {
  if (button == 5) {
    works->config.filterFileResult = 0;
    go(works, SCR_FILTER_FILE);
  } else if (button == 6) {
    // The question on the screen is whether to load the file: YES does.
    ApplyFilterFileUSB(works);
    // Comes after the load because it wipes the chosen index and the file names; it ends on the
    // main screen, not the file list.
    ExitFromFilterLoad(works);
  }
  return NORMAL;
}

// Indexed by screenState, so the order here must match the screen numbers. A new screen also needs
// the bound of 16 in DecodeTasto raised.
const Handler HANDLERS[16] = {
    mainScreen,     menuScreen,       editScreen,      tuneScreen,     manualScreen,   deviceErrorScreen,
    memTableScreen, memEditScreen,    saveTuneScreen,  utilitiesScreen, copyBankScreen, resetBankScreen,
    filtersScreen,  statusScreen,     filterFileScreen, filterConfirmScreen,
};

}  // namespace

void ExitFromFilterLoad(Works* works) {
  ConfigState& c = works->config;
  c.filterFileIdx = 0;
  c.filterFileResult = 0;
  c.filterFileCount = 0;
  {
    // The lock covers only the list of names, so a thread that holds it does not see the list half
    // cleared.
    std::lock_guard<std::mutex> lock(c.filterLock);
    for (auto& f : c.filterFileNames) f = FilterFileEntry{};
  }
  clearMode(works, MODE_FILTER_FILE);
  SetWorkImg(works);
  go(works, SCR_MAIN);
}

int DecodeTasto(Works* works, int button, int mask) {
  UiState& ui = works->ui;
  if (ui.shutdownState.load() != 0) return 0;
  // Keys before start-up has filled the menus (it sets the page count
  // last) find no screens to act on.
  if (ui.menuPageCount.load() == 0) return 0;
  // A key that ends the screen saver is used up by that and does not reach the screen underneath.
  if (DisattivoScreenSave(works)) return 0;
  clearMsg(works, MSG_LOCKED);
  int screen = ui.screenState.load();
  // Guards the table: a number outside 0 to 15 or a button outside 1 to 6 is dropped without
  // effect.
  if (screen < 0 || screen >= 16 || button < 1 || button > 6) return 0;
  int r = HANDLERS[screen](works, button, mask != 0);
  if (r != NORMAL) return r;
  clearMsg(works, MSG_SECOND_FUNCTION);
  return 0;
}

// Returns a fixed text, never null. An empty text means the control was carried out, had nothing
// to change, or was refused with a message the panel shows itself, as startTune does in bypass.
const char* PanelControlKey(Works* works, int control) {
  UiState& ui = works->ui;
  if (ui.shutdownState.load() != 0) return "the station is powering off";
  if (ui.menuPageCount.load() == 0) return "the station is starting";
  clearMsg(works, MSG_LOCKED);
  AmpState& amp = works->amp;
  TunerState& t = works->tuner;
  switch (control) {
    case CONTROL_OPERATE:
      if (amp.ampBypass.load() != 1) return "";
      if (transmitting(works)) {
        AddErrore(works, ERR_CMD_UNAVAILABLE);
        return "not while transmitting";
      }
      // Passing the stored attenuator, 0 to 3, takes the path of setAmpLine that leaves bypass, so
      // the setting used before standby returns.
      setAmpLine(works, amp.attenuator.load());
      return "";
    case CONTROL_STANDBY:
      if (amp.ampBypass.load() == 1) return "";
      // Key 2 never steps into bypass while the amplifier transmits.
      if (transmitting(works)) return "not while transmitting";
      setAmpLine(works, 4);
      return "";
    case CONTROL_ANTENNA:
      nextAntenna(works);
      return "";
    case CONTROL_TUNE:
      // GoTune called during a tune is how CONTROL_ABORT ends it, so a start must be refused here
      // while one runs.
      if (t.tuneState.load() != 0) return "a tune runs already";
      startTune(works, "xxxxx COMPLETE AUTO TUNE_ByPass %x\n", 0);
      return "";
    case CONTROL_ABORT:
      if (t.tuneState.load() == 0) return "no tune runs";
      t.tuneFineRequest = 0;
      // Called directly because startTune would refuse in bypass; the request is set to 0 first.
      GoTune(works);
      return "";
    case CONTROL_RESET:
      if (GPIO_Errori(works)) {
        t.tuneFineRequest = 0;
        return "";
      }
      return "no error to reset";
    default:
      return "unknown control";
  }
}

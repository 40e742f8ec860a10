/*
 * Turns command codes into the controller's texts and writes them to the port. FormatLinCommand
 * builds a text without changing state, and SendLinearCommand adds what sending involves:
 * recording the command, waiting for its answer and updating the state that depends on it.
 * Attenuator commands and LIN_SET_TUNE have their own sending paths. The tune word is shared with
 * other threads, so commands that change it hold the tune busy flag from before the word is read
 * until after the write. When no text can be built, a status poll is chosen instead.
 */
#include "amp/LinCommands.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "amp/LinQueue.h"
#include "amp/LinearPort.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "state/Works.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneMemory.h"

namespace {

constexpr uint32_t TUNE_BIT_BYPASS = 0x00010000;  // bit 16
constexpr uint32_t TUNE_BIT_LC = 0x00040000;      // bit 18
constexpr uint32_t TUNE_BIT_CL = 0x00800000;      // bit 23

// The first digit switches the larger pad, the second the smaller one.
const char* const AT_TEXT[4] = {"AT00;", "AT01;", "AT10;", "AT11;"};

// The AT text of an attenuator value; null (logged) outside 0..3, which
// only a hand-edited AttenuatorTune setting can give.
const char* attenuatorText(int value) {
  if (value >= 0 && value <= 3) return AT_TEXT[value];
  logError("SetAttenuatorCMD: attenuator %d outside 0..3, nothing sent", value);
  return nullptr;
}

bool isTuneWordCmd(int code) {
  // LIN_SET_TUNE is left out although it also sends the word: sendTuneWord takes the busy flag for
  // it.
  return code == LIN_LOAD_TUNE_MEM || code == LIN_TUNE_BYPASS_ON || code == LIN_TUNE_DEFAULT || code == LIN_TUNE_BYPASS;
}

// The word a tune-word command sends.
uint32_t tuneWordOf(Works* works, int code) {
  // Computes without storing; applyTuneWord makes the change later. For LIN_TUNE_BYPASS_ON a word
  // of 0x00840012 becomes 0x00010012: bit 16 set, bits 18 and 23 cleared, the rest kept.
  uint32_t word = works->tuner.tuneWord.load();
  switch (code) {
    case LIN_TUNE_BYPASS_ON:
      return (word | TUNE_BIT_BYPASS) & ~(TUNE_BIT_LC | TUNE_BIT_CL);
    case LIN_TUNE_DEFAULT:
      return TUNE_BIT_CL;
    case LIN_TUNE_BYPASS:
      return TUNE_BIT_BYPASS;
    default:
      return word;
  }
}

int attenuatorOf(Works* works, int code) {
  switch (code) {
    case LIN_SET_ATTENUATOR:
      return works->amp.attenuator.load();
    case LIN_SET_ATTENUATOR_TUNE:
      return works->amp.attenuatorTune.load();
    default:
      // Reached for LIN_SET_ATTENUATOR_MAX: 3 switches both pads in.
      return 3;
  }
}

// The general settings with bit 1 of the second character following the
// work mode: set in mode 0, clear otherwise. False until they were read.
bool generalSettingsFor(Works* works, char* out, size_t size) {
  works->amp.generalSettings.get(out, size);
  if (strlen(out) < 2) return false;
  // The change is made on the character itself: '3' (0x33) becomes '1' (0x31) in a nonzero mode,
  // and mode 0 turns '1' back into '3'. Applying it twice gives the same text.
  if (works->trx.modeWorkIdx.load() != 0)
    out[1] = static_cast<char>(out[1] & ~0x02);
  else
    out[1] = static_cast<char>(out[1] | 0x02);
  return true;
}

bool fourDigits(const char* s) {
  if (strlen(s) != 4) return false;
  for (int i = 0; i < 4; i++)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int put(char* out, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int put(char* out, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(out, size, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs, so a result equal to size already means it
  // was cut. Returning -1 keeps a command without its ';' off the link.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    logError("Linear: command text too long");
    return -1;
  }
  return n;
}
#pragma GCC diagnostic pop

int fixedText(char* out, size_t size, const char* text) { return put(out, size, "%s", text); }

// What sending changes, beyond waiting for the answer.
void afterSend(Works* works, int code, const char* text) {
  AmpState& amp = works->amp;
  switch (code) {
    case LIN_AMP_BYPASS_OFF:
      amp.bypassCmd = 0;
      trace(">> AB0;\n");
      break;
    case LIN_AMP_BYPASS_ON:
      amp.bypassCmd = 1;
      // 4 lies outside the pad values 0..3, so the request cannot be taken for a pad setting.
      amp.requestedAttenuator = 4;
      trace(">> AB1;\n");
      break;
    case LIN_SET_FAN:
      amp.fanChanged = 0;
      amp.fanLastSent = amp.fanPercent.load();
      trace(">> ++++FAN SET :  %s\n", text);
      break;
    case LIN_SET_FAN_CPU:
      amp.fanChanged = 0;
      amp.fanLastSent = amp.cpuFanPercent.load();
      trace(">>CPU %s\n", text);
      break;
    case LIN_SET_AN:
    case LIN_SET_PROTECTION_PARAMS:
    case LIN_SET_FILTER:
    case LIN_SET_GENERIC_MODE:
      trace(">> %s\n", text);
      break;
    case LIN_READ_GENERAL:
      trace(">>r: %s\n", text);
      break;
    case LIN_SET_GENERAL: {
      char settings[11];
      // Stores the settings with the mode bit as sent, so the next GS command starts from them.
      if (generalSettingsFor(works, settings, sizeof settings)) amp.generalSettings.set(settings);
      break;
    }
    case LIN_SET_MULTIPLIER:
      trace("--------------------------------------------- MOLTIPLICATORE %s \n", text);
      break;
    case LIN_MICRO_RESET_ON:
      // The controller is held in reset for its firmware update: the link
      // leaves the port alone until the next start.
      works->sys.sysFlags.fetch_or(0x04);
      works->ui.screenState = 0;
      // Replaces the LIN_WAIT_ANSWER that SendLinearCommand has just set, which is why afterSend
      // has to run after that assignment.
      linearProcessStatus = LIN_IDLE;
      break;
    default:
      break;
  }
}

// The tune-word commands change the word (under the busy flag) and send it.
void applyTuneWord(Works* works, int code) {
  TunerState& tuner = works->tuner;
  switch (code) {
    case LIN_LOAD_TUNE_MEM:
      tuner.tunerBypass = 0;
      break;
    case LIN_TUNE_BYPASS_ON:
      // Keeps the rest of the word as well as tuneC and tuneL, while the two cases below replace
      // the word and zero both values.
      tuner.tuneWord = tuneWordOf(works, code);
      tuner.tunerBypass = 1;
      break;
    case LIN_TUNE_DEFAULT:
      tuner.tuneWord = TUNE_BIT_CL;
      tuner.tuneC = 0;
      tuner.tuneL = 0;
      tuner.tunerBypass = 0;
      break;
    case LIN_TUNE_BYPASS:
      tuner.tuneWord = TUNE_BIT_BYPASS;
      tuner.tuneC = 0;
      tuner.tuneL = 0;
      tuner.tunerBypass = 1;
      break;
    default:
      break;
  }
}

// LIN_SET_TUNE: one copy of the word, taken under the busy flag, is both
// what goes out and what the bypass flag is derived from. Read twice, a
// change by another thread between the reads would leave tunerBypass
// describing a word the tuner never got.
void sendTuneWord(Works* works) {
  // Holds the busy flag to the end of the function, so tunerBypass is updated before another
  // holder can change the word.
  TuneLockHold hold(works);
  uint32_t word = works->tuner.tuneWord.load();
  char text[16];
  // The text has 3 + 8 + 1 = 12 characters, so it fits the buffer and n cannot be -1.
  int n = put(text, sizeof text, "MT1%08X;", word);
  LastCmdSent(works, 'M', 'T', LIN_SET_TUNE);
  writeLinearPort(works->amp.linFD.load(), text, static_cast<size_t>(n), works);
  linearProcessStatus = LIN_WAIT_ANSWER;
  works->tuner.tunerBypass = (word & TUNE_BIT_BYPASS) ? 1 : 0;
}

}  // namespace

bool isLinCommand(int code) {
  // The excluded link states share the number range with the commands, and FormatLinCommand has no
  // text for them.
  return code >= 0 && code <= LIN_LAST_CODE && code != LIN_WAIT_ANSWER && code != LIN_DECODE_ANSWER && code != 25 &&
         code != LIN_IDLE;
}

// Returns the text's length, or -1 when the code has no command or its data is missing or out of
// range. Callers must not write out to the port after a -1.
int FormatLinCommand(Works* works, int code, char* out, size_t size) {
  AmpState& amp = works->amp;
  switch (code) {
    case LIN_READ_VERSION:
      return fixedText(out, size, "VSM;");
    case LIN_POLL_STATUS:
      return fixedText(out, size, "ST;");
    case LIN_TU_ON:
      return fixedText(out, size, "TU1;");
    case LIN_TU_OFF:
      return fixedText(out, size, "TU0;");
    case LIN_TU_QUERY:
      return fixedText(out, size, "TU;");
    case LIN_SELECT_ANTENNA:
      return put(out, size, "SA%d;", amp.antenna.load() + 1);
    case LIN_READ_FREQ:
      return fixedText(out, size, "FM;");
    case LIN_SET_FREQ:
      // The frequency is padded to eleven digits: 14074000 goes out as FA00014074000.
      return put(out, size, "FA%011lu;", static_cast<unsigned long>(works->core.frequency.load()));
    case LIN_READ_TUNE:
      return fixedText(out, size, "MT;");
    case LIN_SET_TUNE:
    case LIN_LOAD_TUNE_MEM:
    case LIN_TUNE_BYPASS_ON:
    case LIN_TUNE_DEFAULT:
    case LIN_TUNE_BYPASS:
      return put(out, size, "MT1%08X;", tuneWordOf(works, code));
    case LIN_SET_FREQ_SENSE:
      // The period is sent in tens, with the remainder dropped: a sensor value of 1 and a period
      // of 505 give FS10050.
      return put(out, size, "FS%01d%04d;", amp.freqSensIn.load(), amp.freqPeriodTime.load() / 10);
    case LIN_CLEAR_PROTECTION:
      return fixedText(out, size, "CPFFFF;");
    case LIN_SET_ATTENUATOR:
    case LIN_SET_ATTENUATOR_TUNE:
    case LIN_SET_ATTENUATOR_MAX: {
      const char* text = attenuatorText(attenuatorOf(works, code));
      return text != nullptr ? fixedText(out, size, text) : -1;
    }
    case LIN_PROTECT_OFF:
      return fixedText(out, size, "MP0;");
    case LIN_PROTECT_ON:
      return fixedText(out, size, "MP1;");
    case LIN_AMP_BYPASS_OFF:
      return fixedText(out, size, "AB0;");
    case LIN_AMP_BYPASS_ON:
      return fixedText(out, size, "AB1;");
    case LIN_SET_AN:
      return put(out, size, "AN%d;", amp.antennaIn.load());
    case LIN_SET_THRESHOLDS:
      // Each field needs exactly four digits, which the 0..4095 limit in the band logic provides;
      // the defaults give TS4095409515003700.
      return put(out, size, "TS%04d%04d%04d%04d;", amp.bandThresholds[0].load(), amp.bandThresholds[1].load(),
                 amp.bandThresholds[2].load(), amp.bandThresholds[3].load());
    case LIN_SET_FAN: {
      int selector = amp.FANmode.load();
      // Modes 1 and 2 address FN2 and the other modes FN1; 45 percent in mode 1 gives FN2045.
      return put(out, size, selector == 1 || selector == 2 ? "FN2%03d;" : "FN1%03d;", amp.fanPercent.load());
    }
    case LIN_SET_PROTECTION_PARAMS:
      return put(out, size, "PS%04d%04d%04d%04d;", amp.psPar1.load(), amp.psPar2.load(), amp.psPar3.load(),
                 amp.psPar4.load());
    case LIN_READ_FILTER:
      return fixedText(out, size, "SF;");
    case LIN_SET_FILTER:
      return put(out, size, "SF30000%02x;", works->config.filterSel.load());
    case LIN_SERVICE_MODE: {
      char access[5];
      amp.serviceAccessCode.get(access, sizeof access);
      // An unset or malformed code stops here, so no incomplete SE command goes out.
      if (!fourDigits(access)) {
        logError("Linear: no service access code set, SE not sent");
        return -1;
      }
      return put(out, size, "SE1%s;", access);
    }
    case LIN_MICRO_RESET_ON:
      return fixedText(out, size, "MR1;");
    case LIN_MICRO_RESET_OFF:
      return fixedText(out, size, "MR0;");
    case LIN_SET_GENERIC_MODE:
      return put(out, size, "GM%04d%04d;", amp.gmPar1.load(), amp.gmPar2.load());
    case LIN_READ_GENERAL:
      return fixedText(out, size, "GS;");
    case LIN_SET_GENERAL: {
      char settings[11];
      // The whole settings text is written back with one bit changed, so it must have been read
      // from the controller first.
      if (!generalSettingsFor(works, settings, sizeof settings)) {
        logError("Linear: general settings not read yet, GS not sent");
        return -1;
      }
      return put(out, size, "GS%s;", settings);
    }
    case LIN_READ_EE0:
      return fixedText(out, size, "ER0000;");
    case LIN_READ_EE1:
      return fixedText(out, size, "ER0001;");
    case LIN_READ_EE2:
      return fixedText(out, size, "ER0002;");
    case LIN_READ_EE3:
      return fixedText(out, size, "ER0003;");
    case LIN_SET_FAN_CPU:
      return put(out, size, "FN1%03d;", amp.cpuFanPercent.load());
    case LIN_SET_MULTIPLIER:
      return put(out, size, "CM%01.09f;", amp.multiplier.load());
    default:
      logError("Linear: code %d has no command", code);
      return -1;
  }
}

// Callers record the command before writing to the port, so the record is already in place when
// the answer arrives.
void LastCmdSent(Works* works, char letter1, char letter2, int code) {
  works->amp.lastCmdLetters[0] = letter1;
  works->amp.lastCmdLetters[1] = letter2;
  works->amp.lastCmd = code;
}

int SetAttenuatorCMD(Works* works, int value, int code) {
  const char* text = attenuatorText(value);
  if (text == nullptr) return -1;
  LastCmdSent(works, 'A', 'T', code);
  // Each of the four AT texts is exactly 5 characters long, the ';' included.
  writeLinearPort(works->amp.linFD.load(), text, 5, works);
  linearProcessStatus = LIN_WAIT_ANSWER;
  trace("................AT>> %s\n", text);
  return 0;
}

void SendLinearCommand(Works* works, int code) {
  if (code == LIN_SET_ATTENUATOR || code == LIN_SET_ATTENUATOR_TUNE || code == LIN_SET_ATTENUATOR_MAX) {
    // A refused value sends nothing, so no answer would come; choosing the poll keeps the link
    // going.
    if (SetAttenuatorCMD(works, attenuatorOf(works, code), code) != 0) NextCmdPriority(works, LIN_POLL_STATUS);
    return;
  }
  if (code == LIN_SET_TUNE) {
    sendTuneWord(works);
    return;
  }
  bool tuneWord = isTuneWordCmd(code);
  if (tuneWord) {
    // The busy flag is taken before the memory is loaded and the word formatted, so no other
    // holder can change the word in between. Both exits below release it.
    WaitSemaforoTuneval(works);
    if (code == LIN_LOAD_TUNE_MEM) LoadTuneFromMEM(works, works->amp.antenna.load());
  }
  char text[64];
  int n = FormatLinCommand(works, code, text, sizeof text);
  if (n < 0) {
    if (tuneWord) StopSemaforoTuneval(works);
    NextCmdPriority(works, LIN_POLL_STATUS);
    return;
  }
  // Applied only after formatting has succeeded, so a failed command leaves the word and the
  // bypass flag untouched.
  if (tuneWord) applyTuneWord(works, code);
  LastCmdSent(works, text[0], text[1], code);
  writeLinearPort(works->amp.linFD.load(), text, static_cast<size_t>(n), works);
  linearProcessStatus = LIN_WAIT_ANSWER;
  if (code == LIN_TUNE_DEFAULT) trace(">>WR MEM TUNE_DEFAULT: %s\n", text);
  // Must follow the write and the status change: for LIN_MICRO_RESET_ON it puts the link to idle.
  afterSend(works, code, text);
  if (tuneWord) StopSemaforoTuneval(works);
}

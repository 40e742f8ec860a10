/*
 * Decodes one text answer from the amplifier's controller and stores what it says in the shared
 * state. DecodeCatCmd rejects short or refused answers, then selects by the first two letters. A
 * status answer takes the long path: it finishes a pending recovery, stores the status flags,
 * raises or deletes alarms, converts the raw readings and lets NextCmdAfterStatus choose what
 * follows. Other recognised answers store their value, if they have one, and queue a status poll,
 * while unrecognised ones go to the retry path. Within a status answer the order matters, because
 * later steps use flags and readings stored by earlier ones.
 */
#include "amp/Decode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarms/ErrorList.h"
#include "alarms/Recovery.h"
#include "amp/AttenuatorLabel.h"
#include "amp/LinQueue.h"
#include "amp/Measure.h"
#include "amp/Thermal.h"
#include "config/InfoFile.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "state/Works.h"

namespace {

constexpr int PAUSE_AFTER_ANSWER_MS = 20;

// The answer with bounds: a position past its end reads as '\0', which is
// neither a digit nor a letter.
struct Answer {
  // Borrowed, not owned: the text must outlive the Answer. DecodeCatCmd points it at a local copy
  // that lasts for the whole decode.
  const char* t;
  int n;
  char at(int i) const { return i >= 0 && i < n ? t[i] : '\0'; }
  // Characters from..to, stopping at a ';'.
  std::string range(int from, int to) const {
    // Both ends are inclusive, and a short answer simply gives a shorter string.
    std::string s;
    for (int i = from; i <= to && i < n; i++) {
      if (t[i] == ';') break;
      s.push_back(t[i]);
    }
    return s;
  }
  // A decimal field of width characters: the digits at its start.
  int decimal(int from, int width) const {
    // Without a leading digit the result is 0, so a missing field reads as zero. "0123" gives 123
    // and "12;" gives 12. The status fields are four wide, so a value cannot pass 9999.
    int v = 0;
    for (int i = from; i < from + width; i++) {
      char c = at(i);
      if (c < '0' || c > '9') break;
      v = v * 10 + (c - '0');
    }
    return v;
  }
  // Two hexadecimal characters, high nibble first; -1 when not both are.
  int hexByte(int from) const {
    // "41" gives 4 * 16 + 1 = 65. One bad character makes the whole byte -1, so callers can tell
    // it from a real 0.
    int hi = charToInt(at(from));
    int lo = charToInt(at(from + 1));
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
  }
};

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// A text for the trace lines: printable characters only, up to a NUL.
std::string printable(const uint8_t* bytes, size_t n) {
  // Taking uint8_t matters here: isprint is undefined for the negative values a plain char could
  // hold.
  std::string s;
  for (size_t i = 0; i < n && bytes[i] != 0; i++) s.push_back(isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.');
  return s;
}

// count bytes of hexadecimal pairs from character 6 on; false (nothing
// stored) when one of them is missing or not hexadecimal.
bool pageBytes(const Answer& a, int count, uint8_t* out) {
  // Each byte takes two characters, so byte 0 is at 6 and 7 and byte 31 at 68 and 69.
  for (int i = 0; i < count; i++) {
    int b = a.hexByte(6 + 2 * i);
    if (b < 0) return false;
    out[i] = static_cast<uint8_t>(b);
  }
  return true;
}

// The page number is the digit at position 5 and the data follows it. Pages 0 to 2 are stored only
// when complete. Page 3 carries a decimal text that may end early: the pairs read before the break
// are in bytes, the rest stays zero, and the number is taken from those.
void decodePage(Works* works, const Answer& a) {
  AmpState& amp = works->amp;
  int page = digit(a.at(5));
  uint8_t bytes[32] = {};
  static const int SIZE[4] = {32, 32, 8, 11};
  // The page range is tested before SIZE is indexed, and an invalid page always returns below
  // because it is not 3.
  if (page < 0 || page > 3 || !pageBytes(a, SIZE[page], bytes)) {
    logError("Linear: EEPROM answer not understood: %s", a.t);
    if (page != 3) return;
  }
  switch (page) {
    case 0: {
      {
        // The lock covers only the copy. The trace afterwards prints the local bytes and needs no
        // lock.
        std::lock_guard<std::mutex> lock(amp.identityLock);
        memcpy(amp.eePage0, bytes, 32);
      }
      trace("EE0:%s\n", printable(bytes, 32).c_str());
      break;
    }
    case 1: {
      {
        std::lock_guard<std::mutex> lock(amp.identityLock);
        memcpy(amp.eePage1, bytes, 32);
      }
      trace("EE1:%s \n", printable(bytes, 32).c_str());
      break;
    }
    case 2: {
      amp.eeConfigByte = bytes[0];
      amp.ampModel = bytes[1];
      {
        std::lock_guard<std::mutex> lock(amp.identityLock);
        memcpy(amp.eePage2Data, bytes + 2, 6);
      }
      // The model byte is a character: '1' gives 120 meter steps and anything else 60. The same
      // byte selects the peak power ceiling in decodeStatus.
      number_ofStep_meter_FWD = bytes[1] == '1' ? 120 : 60;
      trace("EE2: %x %x %s\n", bytes[0], bytes[1], printable(bytes + 2, 6).c_str());
      break;
    }
    case 3: {
      char number[12] = {};
      // Eleven bytes in an array of twelve leave the terminator that strtod needs.
      memcpy(number, bytes, 11);
      char* end = nullptr;
      double m = strtod(number, &end);
      // The multiplier changes only when strtod consumed something and the value lies strictly
      // between 0 and 2. "1.05" is taken, while "2.5" or an empty text keeps the previous one.
      if (end != number && m > 0.0 && m < 2.0) amp.multiplier = m;
      trace("EE3: %01.09f (%s , %s)\n", amp.multiplier.load(), printable(bytes, 11).c_str(), a.t);
      // The identity is complete: tell other software about it.
      WrInfoFile(works);
      break;
    }
  }
}

void decodeGeneralSettings(Works* works, const Answer& a) {
  char settings[11] = {};
  int n = 0;
  // Positions 2 to 11 are ten characters, which with the terminator fill settings exactly. An
  // answer that ends early is traced, and the characters read so far are still stored.
  for (int i = 2; i <= 11; i++) {
    char c = a.at(i);
    if (c == ';' || c == '\0') {
      trace("ERRORE!! Impostazioni Generali\n");
      break;
    }
    settings[n++] = c;
  }
  works->amp.generalSettings.set(settings);
  trace("Impostazioni Generali : %s (%s)\n", settings, a.t);
}

// Status byte 2's faults, bits 0..4, by name.
const char* const FAULT_NAME[5] = {"I OUT", "REFL", "FWD", "SENS PW", "FILTER TX"};

// Positions in the answer: status characters at 2 and 3, input, forward and reflected power from
// 4, 8 and 12, current from 16, temperatures from 20 and 24, status byte 2 at 28 and 29, byte 3 at
// 30, peak from 32. The numeric fields are four digits wide.
int decodeStatus(Works* works, const Answer& a) {
  AmpState& amp = works->amp;

  // 1. The recovery's commands have all gone out.
  if (amp.recoveryPhase.load() == 2) {
    // Runs before the new flags are stored, so the recovery functions still see those of the
    // previous status answer. Phase 1, set by GestErrore, is not acted on here, and returning to 0
    // makes this happen once per recovery.
    GestErroreSerial(works);
    trace(">>> ERRORI: End Gest Errori!!\n");
    amp.recoveryPhase = 0;
  }

  // 2. Status bytes; a character that is not hexadecimal stores -1 as it falls.
  int s0 = charToInt(a.at(2));
  int s1 = charToInt(a.at(3));
  // The low nibble comes first here, the reverse of hexByte: '0' then '8' gives 0x80.
  int s2 = charToInt(a.at(28)) | (charToInt(a.at(29)) << 4);
  int s3 = charToInt(a.at(30));
  amp.statusFlags[0] = static_cast<uint8_t>(s0);
  amp.statusFlags[1] = static_cast<uint8_t>(s1);
  amp.statusFlags[2] = static_cast<uint8_t>(s2);
  amp.statusFlags[3] = static_cast<uint8_t>(s3);
  amp.statusAnswerMs = monoMs();
  uint8_t b0 = amp.statusFlags[0], b1 = amp.statusFlags[1], b2 = amp.statusFlags[2];

  // 3. Bypass as the controller reports it.
  if ((b1 & 0x08) && amp.ampBypass.load() == 0) {
    trace("--------------- AMPL ERRORE : bypass on %s\n", a.t);
    // The controller's report wins: the stored state follows it and no command is queued to change
    // it back.
    amp.ampBypass = 1;
  } else if (!(b1 & 0x08) && amp.ampBypass.load() == 1) {
    trace("--------------- AMPL ERRORE : bypass off %s\n", a.t);
    amp.ampBypass = 0;
  }

  // 4. Attenuator forced by the controller.
  if (works->tuner.tuneState.load() == 0 && amp.attenuatorReported.load() == amp.attenuator.load()) {
    // The 3 dB pad counts 2 and the 2 dB pad counts 1, so b0 = 0x0C gives 3, the same coding as
    // the "AT" answer. The step waits until the reported and the set value agree, so an attenuator
    // change not yet confirmed is not taken for a forced one.
    bool pad3 = (b0 & 0x08) != 0, pad2 = (b0 & 0x04) != 0;
    uint8_t inForce = static_cast<uint8_t>((pad3 ? 2 : 0) + (pad2 ? 1 : 0));
    if (inForce != amp.attenuator.load()) {
      // All three are set alike. If reported and set values differed, the condition above would
      // fail at the next status answer.
      amp.attenuator = inForce;
      amp.attenuatorReported = inForce;
      amp.requestedAttenuator = inForce;
      SetAttenuatorLabel(works);
      trace("STATE DA ERRORE : attenuatore 3dB=%s 2dB=%s\n", pad3 ? "on" : "off", pad2 ? "on" : "off");
    }
  }

  // 5. Controller reset.
  uint8_t ms = amp.microState.load();
  // Bit 0 of microState is set by an "MR" answer with '0', which also clears bit 1. Bit 1 then
  // marks the error as added, so a flag that stays up raises it once.
  if ((b2 & 0x80) && (ms & 0x01) && !(ms & 0x02)) {
    AddErrore(works, ERR_MICRO_RESET);
    amp.microState.fetch_or(0x02);
    trace("Add Err RESET MICRO\n");
  }

  // 6. Faults.
  if (b2 & 0x5F) {
    // The mask 0x5F leaves out 0x20 and 0x80, which have their own steps. Bit 0x40 takes
    // precedence, so no fault name is looked up while it is set.
    if (b2 & 0x40) {
      AddErrore(works, ERR_BAND_STANDBY);
    } else {
      // Finds the highest fault bit: b2 = 0x05 stops at bit 2, "FWD". The loop must end, since the
      // mask is nonzero and 0x40 is excluded.
      int bit = 4;
      while (!(b2 & (1 << bit))) bit--;
      SetErrorLine2(works, ERR_AMP_FAULT, FAULT_NAME[bit]);
      AddErrore(works, ERR_AMP_FAULT);
    }
  } else {
    // A clear bit deletes the amplifier fault here and the SWR error in step 8. For
    // ERR_BAND_STANDBY and ERR_PWR_IN, a cleared bit does not by itself remove the error.
    DeleteErrore(works, ERR_AMP_FAULT);
    ClearProtectionFlagsIfResetRequested(works);
  }

  // 7. Input power.
  if (b2 & 0x20) AddErrore(works, ERR_PWR_IN);

  // 8. SWR protection.
  if (b1 & 0x02) {
    AddErrore(works, ERR_HIGH_SWR);
  } else {
    DeleteErrore(works, ERR_HIGH_SWR);
    ClearProtectionFlagsIfResetRequested(works);
  }
  if (!(b1 & 0x04)) ClearProtectionFlagsIfResetRequested(works);

  // 9. A fresh temperature log at the first transmission.
  if (amp.enableLogTemp.load() == 1 && (b1 & 0x01) && amp.logTempRunning.load() == 0) {
    trace("REMOVE file LOG \n");
    LogTempFunction(works, -1);
    LogTempFunction(works, 0);
    // The periodic records follow every 5 s from this first one.
    amp.logTempElapsed = 0;
    // Set last, once the elapsed count is zero. It also keeps the following transmitting answers
    // from starting the log over.
    amp.logTempRunning = 1;
  }

  // 10. Powers.
  int rawIn = a.decimal(4, 4), rawFwd = a.decimal(8, 4), rawRefl = a.decimal(12, 4);
  amp.rawIn = static_cast<uint16_t>(rawIn);
  amp.rawFwd = static_cast<uint16_t>(rawFwd);
  amp.rawRefl = static_cast<uint16_t>(rawRefl);
  // SearchK's second argument selects the factor: 0 forward, 1 reflected, 2 input, 3 directivity.
  float pIn = CalcolaWatt(amp.kostPwrIn.load(), static_cast<unsigned>(rawIn), SearchK(works, 2));
  float pFwd = CalcolaWatt(amp.kostForw.load(), static_cast<unsigned>(rawFwd), SearchK(works, 0));
  float pRefl = CalcolaWatt(amp.kostRefl.load(), static_cast<unsigned>(rawRefl), SearchK(works, 1));

  // 11. Directivity.
  pRefl = pRefl + SearchK(works, 3) * pFwd;
  // A negative directivity factor can take off more than was measured: 0.4 reflected with -0.01 *
  // 100 forward gives -0.6, which becomes 0 before the SWR is computed.
  if (pRefl < 0.0f) pRefl = 0.0f;
  amp.powerIn = pIn;
  amp.powerFwd = pFwd;
  amp.powerRefl = pRefl;

  // 12. SWR.
  amp.swr = CalcolaSWR(pFwd, pRefl);

  // 13. Current.
  amp.currentRaw = static_cast<float>(a.decimal(16, 4));

  // 14. Temperatures, smoothed after the first.
  auto smooth = [](af32& stored, float t) {
    // A stored 0 means no reading yet, so the first one is taken whole. After that a new value
    // weighs one tenth: 40 followed by 50 gives 41.
    float old = stored.load();
    stored = old == 0.0f ? t : (9.0f * old + t) / 10.0f;
  };
  smooth(amp.tempPA, CalcolaTemp(a.decimal(20, 4)));
  smooth(amp.tempSink, CalcolaTemp(a.decimal(24, 4)));

  // 15. Peak power.
  if (works->display.enablePwrPeak.load() == 1) {
    float raw = static_cast<float>(a.decimal(32, 4));
    // Uses the forward power factor. With 0.0001 and raw 1000 the peak is 100, kept under the 130
    // ceiling but cut to 70 under the other.
    float peak = SearchK(works, 0) * raw * raw;
    float ceiling = amp.ampModel.load() == '1' ? 130.0f : 70.0f;
    amp.powerPeakRaw = peak > ceiling ? ceiling : peak;
  }

  // 16. Fans and temperature supervision.
  searchPercentVentola(works);
  // Supervision gets the smoothed temperatures stored in step 14, so one odd reading moves them by
  // only a tenth of its difference.
  GestTemperatureFunction(works, ERR_TEMP1_ALARM, ERR_TEMP1_LATCHED, ERR_TEMP1_WARN, amp.tempPA.load(),
                          amp.maxTemperature.load());
  GestTemperatureFunction(works, ERR_TEMP2_ALARM, ERR_TEMP2_LATCHED, ERR_TEMP2_WARN, amp.tempSink.load(),
                          amp.maxTemperature2.load());

  // 17. Next command.
  return NextCmdAfterStatus(works);
}

// Shared exit for answers that are refused or not recognised. Unlike the normal end of
// DecodeCatCmd, it queues no status poll itself.
int retry(Works* works) {
  GestRetrayCMD(works);
  return PAUSE_AFTER_ANSWER_MS;
}

}  // namespace

int DecodeCatCmd(Works* works, const char* text, int length) {
  // A null text or negative length becomes an empty answer, which the length test below sends to
  // the retry path.
  if (text == nullptr || length < 0) length = 0;
  // A terminated copy, for the trace lines whatever the caller passed.
  std::string copy(text ? text : "", static_cast<size_t>(length));
  Answer a{copy.c_str(), length};
  AmpState& amp = works->amp;

  // Two letters and one more character are the least any branch needs.
  if (length < 3) {
    trace("---------------------------------------cmd non riconosciuto:%s\n", a.t);
    return retry(works);
  }
  char c2 = a.at(2);
  // These characters in place of data mark a refused command, so they are tested before the
  // letters, whichever command it was.
  if (c2 == '?' || c2 == '!' || c2 == '&') {
    trace("---------------------------------------CMD Errato:%s\n", a.t);
    return retry(works);
  }

  std::string letters{a.at(0), a.at(1)};
  // Returns at once because the status path picks its own next command and must not also queue the
  // poll at the end.
  if (letters == "ST") return decodeStatus(works, a);

  if (letters == "VS") {
    // At most seven characters, which fit with their terminator in the eight-byte buffer used by
    // CreaBufferDiStato.
    amp.microVersion.set(a.range(3, 9));
  } else if (letters == "TU") {
    if (digit(c2) >= 0) works->tuner.tuValue = static_cast<uint8_t>(digit(c2));
  } else if (letters == "SA") {
    // Only the three antennas exist: another digit would index past their tables.
    int d = digit(c2);
    if (d >= 1 && d <= 3)
      amp.antenna = d - 1;
    else
      logError("Linear: antenna answer out of range: %s", a.t);
  } else if (letters == "FM") {
    long long f = 0;
    bool digits = true;
    for (int i = 3; i <= 13; i++) {
      int d = digit(a.at(i));
      if (d < 0) {
        // Ending at a non-digit is fine once at least one digit was read; at position 3 it means
        // the field is empty. Eleven digits fit a long long, so the INT32_MAX test below sees the
        // true value.
        digits = i > 3;
        break;
      }
      f = f * 10 + d;
    }
    if (digits && f > 0 && f <= INT32_MAX) amp.measuredFrequency = static_cast<int32_t>(f);
  } else if (letters == "FA" || letters == "FS" || letters == "MP" || letters == "TS" || letters == "MT") {
    // Echoes: nothing to store.
  } else if (letters == "CP") {
    works->alarms.startupMute.fetch_and(static_cast<uint8_t>(~0x01));
  } else if (letters == "AT") {
    // The two characters are the 3 dB and 2 dB pads, so "10" stores 2. Other text leaves the
    // reported value alone.
    std::string pads = a.range(2, 3);
    static const char* const PADS[4] = {"00", "01", "10", "11"};
    for (int v = 0; v < 4; v++)
      if (pads == PADS[v]) amp.attenuatorReported = static_cast<uint8_t>(v);
    trace("ATTENUATORE SET: %x (%x)\n", amp.attenuatorReported.load(), amp.attenuator.load());
  } else if (letters == "AB") {
    trace(">> ByPass Ampl: %s\n", a.t);
    if (c2 == '1') amp.ampBypass = 1;
    if (c2 == '0') amp.ampBypass = 0;
  } else if (letters == "AN") {
    trace("read antenna %s\n", a.t);
    if (digit(c2) >= 0) amp.antennaIn = digit(c2);
    trace("N Used Antenna: %i\n", amp.antennaIn.load() + 1);
    // Bit 0x10 stays set; 0x20 is added beside it to show that the antenna answer has arrived.
    if (works->tuner.keyTuneRequest.load() & 0x10) works->tuner.keyTuneRequest.fetch_or(0x20);
  } else if (letters == "FN") {
    trace("Ventola: %s\n", a.t);
  } else if (letters == "PS") {
    trace("Protezioni automatiche setted : %s\n", a.t);
  } else if (letters == "SF") {
    trace("Pilotaggio Relè : %s\n", a.t);
  } else if (letters == "SE") {
    trace("SERVICE ATTIVO!! : %s\n", a.t);
  } else if (letters == "MR") {
    trace("RESET MICRO: %s\n", a.t);
    if (c2 == '0') {
      // Arms step 5 of decodeStatus: the next controller reset flag will add the error again.
      amp.microState.fetch_or(0x01);
      amp.microState.fetch_and(static_cast<uint8_t>(~0x02));
    }
    trace("RESET MICRO ----------------------------------  %x\n", amp.microState.load());
  } else if (letters == "GM") {
    trace("Impostazioni Generic mode : %s\n", a.t);
  } else if (letters == "GS") {
    decodeGeneralSettings(works, a);
  } else if (letters == "ER") {
    decodePage(works, a);
  } else if (letters == "CM") {
    trace("!!!!!!!!!!!!!!!!!!Impostazioni Moltiplicatore OK: %s\n", a.t);
  } else {
    trace("---------------------------------------cmd non riconosciuto:%s\n", a.t);
    return retry(works);
  }
  // Reached by every recognised answer except a status, even when its value was out of range and
  // not stored, so polling goes on.
  NextCmdPriority(works, LIN_POLL_STATUS);
  return PAUSE_AFTER_ANSWER_MS;
}

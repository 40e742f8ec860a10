/*
 * Turns the operating frequency into queued controller commands and packs the amplifier's state
 * into one fixed-width text. The thresholds come from a calibration row, and thresholdRow
 * remembers which one was sent so that repeated calls queue nothing new. The band actions run in a
 * fixed order: antenna, tuner, drive, then bypass and attenuator, because the tuner lookup uses
 * the antenna chosen just before it. New settings are written to works->amp before their command
 * is queued, since a command carries only its code.
 */
#include "amp/BandLogic.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "alarms/ErrorList.h"
#include "amp/AttenuatorLabel.h"
#include "amp/Measure.h"
#include "config/Banks.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"
#include "tuner/TuneMemory.h"
#include "ui/LabelTable.h"

namespace {

constexpr int THRESHOLD_MAX = 4095;
// Input power, forward power, reflected power, current.
constexpr int DEFAULT_THRESHOLDS[4] = {4095, 4095, 1500, 3700};
// The current that corresponds to a raw reading of 4096. The thresholds divide by it and the
// status text multiplies by it, so the two uses must agree.
constexpr double CURRENT_FULL_SCALE = 14.05;

constexpr int SCREEN_MAIN = 0;
constexpr int BUTTON_ANTENNA = 3;

// A raw threshold within 0..4095. A coefficient of 0 gives an infinite
// value, which is limited like any other; a value that is no number at
// all (0/0, a negative power, a row without its coefficient) keeps the
// default of its place.
int limitThreshold(double v, int place, int row) {
  // This test has to come first: a NaN fails both comparisons below and would reach the cast,
  // which is undefined for it. The cast drops the fraction, so 2040.7 becomes 2040.
  if (std::isnan(v)) {
    logError("calibration row %d: threshold %d is no number, default %d sent", row, place, DEFAULT_THRESHOLDS[place]);
    return DEFAULT_THRESHOLDS[place];
  }
  if (v > THRESHOLD_MAX) return THRESHOLD_MAX;
  if (v < 0) return 0;
  return static_cast<int>(v);
}

void storeThresholds(Works* works, const int values[4], int row) {
  AmpState& amp = works->amp;
  for (int i = 0; i < 4; i++) amp.bandThresholds[i] = values[i];
  amp.thresholdRow = row;
  IncPNTIn_CMDLinear(LIN_SET_THRESHOLDS, works);
}

// The first calibration row i with fstart(i) <= f < fstart(i + 1); the last
// row only closes the one before it. -1 when none holds f.
int calibrationRow(const ConfigRow* rows, int count, uint32_t f) {
  // Stopping at i + 1 < count keeps rows[i + 1] inside the table, and a table of one row matches
  // nothing. With starts 1000, 2000 and 3000, f = 2000 gives row 1 and f = 3000 gives -1.
  for (int i = 0; i + 1 < count; i++)
    if (rows[i].fstart <= f && f < rows[i + 1].fstart) return i;
  return -1;
}

// Copies text into the field at out[pos], width characters: cut when
// wider, padded with blanks when narrower.
void putField(char* out, int pos, int width, const char* text) {
  // strnlen reads at most width characters, so text needs no terminator within that length. No NUL
  // is written, which lets a field sit between others in the same buffer.
  int n = static_cast<int>(strnlen(text, static_cast<size_t>(width)));
  memcpy(out + pos, text, static_cast<size_t>(n));
  memset(out + pos + n, ' ', static_cast<size_t>(width - n));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Formats first and cuts afterwards, so the rightmost characters are the ones lost: 1234.5 with
// "%06.2f" gives "1234.50", stored in six places as "1234.5".
void putNumber(char* out, int pos, int width, const char* fmt, double v) {
  char text[64];
  snprintf(text, sizeof text, fmt, v);
  putField(out, pos, width, text);
}
#pragma GCC diagnostic pop

// Keeps the value to exactly one character, so a number outside 0..9 cannot shift the fields after
// it.
char digitOf(int v) { return v >= 0 && v <= 9 ? static_cast<char>('0' + v) : '?'; }

}  // namespace

void SearchCambioSoglie_TS(Works* works) {
  AmpState& amp = works->amp;
  const ConfigState& c = works->config;
  uint32_t f = works->core.frequency.load();
  int count = c.configCount.load();
  if (count > 0 && c.configRows != nullptr && f != 0) {
    int i = calibrationRow(c.configRows, count, f);
    // A frequency outside the rows keeps the thresholds already in force, and a frequency still in
    // the same row sends nothing.
    if (i < 0 || i == amp.thresholdRow.load()) return;
    const ConfigRow& r = c.configRows[i];
    // Power is a coefficient times the raw reading squared, so the raw limit is the root of power
    // over coefficient: 50 with 0.00005 gives 1000. Current is linear: 7 gives 7 * 4096 / 14.05,
    // stored as 2040.
    int values[4] = {
        limitThreshold(std::sqrt(static_cast<double>(r.pwin) / static_cast<double>(r.kI)), 0, i),
        limitThreshold(std::sqrt(static_cast<double>(r.fwd) / static_cast<double>(r.kF)), 1, i),
        limitThreshold(std::sqrt(static_cast<double>(r.refl) / static_cast<double>(r.kR)), 2, i),
        limitThreshold(static_cast<double>(r.corrente) * 4096.0 / CURRENT_FULL_SCALE, 3, i),
    };
    storeThresholds(works, values, i);
    return;
  }
  // Defaults go out only while no row has been recorded. Storing them as row 0 makes later calls
  // return here.
  if (amp.thresholdRow.load() >= 0) return;
  storeThresholds(works, DEFAULT_THRESHOLDS, 0);
}

void GestioneLoadTuneVal(Works* works) {
  if (works->tuner.tuneState.load() != 0) return;
  int first = 0, end = 0;
  int slot = AtuIdxSearch(works->core.frequency.load(), nullptr, nullptr, &first, &end);
  // A true result is taken to mean that no stored tune applies, hence the default word.
  bool none = EsisteTuneValInTabRam(works, slot, first, end, works->amp.antenna.load());
  IncPNTIn_CMDLinear(none ? LIN_TUNE_DEFAULT : LIN_LOAD_TUNE_MEM, works);
}

void GestioneAntennaAutomatica(Works* works) {
  AmpState& amp = works->amp;
  works->core.bandRow = 100;
  BandRow row;
  int index = FindBandRow(works, works->core.frequency.load(), &row);
  if (index < 0) return;
  works->core.bandRow = index;

  // The table counts antennas from 1, with 0 meaning leave it alone, while amp.antenna counts from
  // 0: a row value of 2 is stored as 1.
  if (row.antenna != 0 && row.antenna != amp.antenna.load() + 1) {
    amp.antenna = row.antenna - 1;
    if (works->ui.screenState.load() == SCREEN_MAIN) {
      char label[16];
      snprintf(label, sizeof label, "Auto %d", row.antenna);
      SetButtonLabel(works, SCREEN_MAIN, BUTTON_ANTENNA, 1, label);
    }
    IncPNTIn_CMDLinear(LIN_SELECT_ANTENNA, works);
  }

  if (row.atuBypass == 1)
    IncPNTIn_CMDLinear(LIN_TUNE_BYPASS, works);
  else
    GestioneLoadTuneVal(works);

  // Drive in thousandths, a whole multiple of 100 (0.55 gives 500).
  double scaled = static_cast<double>(row.drive) * 1000.0;
  // The bounds keep the cast to int defined for infinite, NaN or huge table values.
  if (std::isfinite(scaled) && std::fabs(scaled) < 2.0e9) {
    int a = static_cast<int>(scaled) / 100;
    // A drive below 0.1, negative ones included, gives a <= 0 and leaves the present level.
    if (a > 0 && a * 100 != amp.driveLevel.load()) {
      amp.driveLevel = a * 100;
      amp.powerRequest.fetch_or(0x01);
    }
  }

  // ampBypass is only read here. It changes when the controller's answer is decoded, so the bypass
  // commands depend on the last state reported.
  if (row.operate != 0) {
    if (amp.ampBypass.load() == 1) {
      LabelByPassOrsa(works, "Off");
      IncPNTIn_CMDLinear(LIN_AMP_BYPASS_OFF, works);
    }
    trace("---------------  ANTENNA AUTOMATICA: %i (set %i), %i (%i)\n", amp.attenuator.load(),
          amp.attenuatorReported.load(), row.attenuator, index);
    amp.requestedAttenuator = row.attenuator;
    if (amp.attenuator.load() != row.attenuator) {
      amp.attenuator = row.attenuator;
      IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR, works);
    }
  } else if (amp.ampBypass.load() == 0) {
    IncPNTIn_CMDLinear(LIN_AMP_BYPASS_ON, works);
    LabelByPassOrsa(works, "On");
  }

  SetAttenuatorLabel(works);
}

// The fields adjoin, each start being the previous start plus its width (10 + 6 = 16, 16 + 6 =
// 22), up to the ';' at 57. Widening one means moving all that follow.
int CreaBufferDiStato(Works* works, char* out) {
  AmpState& amp = works->amp;
  memset(out, ' ', STATUS_TEXT_LENGTH);

  BandRow row;
  if (FindBandRow(works, works->core.frequency.load(), &row) >= 0)
    putField(out, 0, 4, row.name);
  else
    putField(out, 0, 4, "----");
  int mode = works->trx.modeWorkIdx.load();
  out[4] = mode == 1 ? '1' : mode == 2 ? '2' : '0';
  out[5] = digitOf(amp.attenuator.load());
  out[6] = digitOf(amp.antenna.load());
  out[7] = amp.ampBypass.load() == 1 ? '1' : '0';
  // Bit 0x80 is tested first, so 'N' hides the bypass state.
  if (works->tuner.tuneEnabled.load() & 0x80)
    out[8] = 'N';
  else
    out[8] = works->tuner.tunerBypass.load() ? 'B' : 'T';
  out[9] = works->tuner.tuneState.load() != 0 ? '1' : '0';

  float pa = amp.tempPA.load(), sink = amp.tempSink.load();
  putNumber(out, 10, 6, "%06.02f", static_cast<double>(amp.swr.load()));
  putNumber(out, 16, 6, "%06.2f", static_cast<double>(amp.powerFwd.load()));
  putNumber(out, 22, 6, "%06.02f", static_cast<double>(amp.powerIn.load()));
  // Sends the hotter of the two temperatures; 100.2 is cut to "100.".
  putNumber(out, 28, 4, "%04.01f", static_cast<double>(pa > sink ? pa : sink));
  putNumber(out, 32, 4, "%4.1f", static_cast<double>(CalvTensVadcAmp(works, works->ui.tinyVamp.load())));
  // A raw 2048 is half of full scale, 7.025, and is sent as "07.0".
  putNumber(out, 36, 4, "%04.01f", static_cast<double>(amp.currentRaw.load() / 4096.0f * 14.05f));

  char text[64];
  snprintf(text, sizeof text, "%02d", works->config.numBanco.load());
  putField(out, 40, 2, text);

  int codes[ERROR_CODES];
  int n = ActiveErrorCodes(works, codes, ERROR_CODES);
  // Keeps codes[n - 1] inside the array should the count returned exceed its size.
  if (n > ERROR_CODES) n = ERROR_CODES;
  // The newest error as a raw byte 1..27.
  out[42] = n > 0 ? static_cast<char>(codes[n - 1] + 1) : '0';

  char micro[8];
  amp.microVersion.get(micro, sizeof micro);
  snprintf(text, sizeof text, "%s %s", works->core.swVersion, micro);
  putField(out, 43, 14, text);
  out[57] = ';';
  out[STATUS_TEXT_LENGTH] = 0;
  return STATUS_TEXT_LENGTH;
}

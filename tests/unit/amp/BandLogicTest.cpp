// Band logic: thresholds once per calibration row, the band table's
// antenna, tuner, drive and operate actions, and the status text.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AmpFixture.h"
#include "alarms/ErrorList.h"
#include "amp/BandLogic.h"
#include "amp/LinCommands.h"
#include "config/Banks.h"
#include "state/AmpCodes.h"
#include "tuner/TuneMemory.h"

namespace {

ConfigRow calibration(uint32_t fstart, float kI, float kF, float kR, float pwin, float fwd, float refl,
                      float corrente) {
  ConfigRow r{};
  r.fstart = fstart;
  r.kI = kI;
  r.kF = kF;
  r.kR = kR;
  r.pwin = pwin;
  r.fwd = fwd;
  r.refl = refl;
  r.corrente = corrente;
  return r;
}

BandRow band(const char* name, int32_t fstart, int32_t fstop, uint8_t operate, uint8_t antenna, uint8_t atuBypass,
             uint8_t attenuator, float drive) {
  BandRow r{};
  // As the band-table reader keeps it: at most 7 characters.
  memcpy(r.name, name, std::min(strlen(name), sizeof r.name - 1));
  r.fstart = fstart;
  r.fstop = fstop;
  r.operate = operate;
  r.antenna = antenna;
  r.atuBypass = atuBypass;
  r.attenuator = attenuator;
  r.drive = drive;
  return r;
}

class BandLogic : public AmpTest {
 protected:
  void setCalibration(std::vector<ConfigRow> rows) {
    w->config.configRowStore = std::move(rows);
    w->config.configRows = w->config.configRowStore.data();
    w->config.configCount = static_cast<int>(w->config.configRowStore.size());
  }
  void setBands(std::vector<BandRow> rows) {
    BandTableCopy t{};
    for (size_t i = 0; i < rows.size(); i++) t.rows[i] = rows[i];
    t.count = static_cast<int>(rows.size());
    PutBandTable(w, t);
  }
  std::vector<int> take() {
    std::vector<int> out = ring();
    w->amp.cmdQueueHead = w->amp.cmdQueueTail.load();
    return out;
  }
  std::string thresholdsText() {
    char out[32];
    int n = FormatLinCommand(w, LIN_SET_THRESHOLDS, out, sizeof out);
    return std::string(out, static_cast<size_t>(n));
  }
  std::vector<int> antennaAt(uint32_t f) {
    w->core.frequency = f;
    GestioneAntennaAutomatica(w);
    return take();
  }
  std::string status() {
    char out[STATUS_TEXT_LENGTH + 8];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(CreaBufferDiStato(w, out), STATUS_TEXT_LENGTH);
    EXPECT_EQ(out[STATUS_TEXT_LENGTH], 0);
    return std::string(out, STATUS_TEXT_LENGTH);
  }
};

const std::vector<int> TS = {LIN_SET_THRESHOLDS};
const std::vector<int> NONE = {};

}  // namespace

TEST_F(BandLogic, ThresholdsOncePerCalibrationRow) {
  // Coefficients that are powers of two keep the square roots exact:
  // sqrt(16 x 1024) = 128, sqrt(64 x 16384) = 1024, sqrt(8 x 512) = 64;
  // 12.5 A x 4096 / 14.05 = 3644.1 and 2 A 583.1 are truncated.
  const float kI = 1.0f / 1024, kF = 1.0f / 16384, kR = 1.0f / 512;
  setCalibration({calibration(1800000, kI, kF, kR, 16, 64, 8, 12.5f), calibration(7000000, kI, kF, kR, 36, 64, 8, 2.0f),
                  calibration(30000000, 1, 1, 1, 1, 1, 1, 1)});
  struct Step {
    uint32_t f;
    std::vector<int> queued;
    int row;
    const char* text;
  } steps[] = {
      {1836000, TS, 0, "TS0128102400643644;"},
      // Another frequency of the same row: nothing.
      {1999999, NONE, 0, "TS0128102400643644;"},
      // Exactly a row's start is that row's.
      {7000000, TS, 1, "TS0192102400640583;"},
      {7100000, NONE, 1, "TS0192102400640583;"},
      {14200000, NONE, 1, "TS0192102400640583;"},
      // Below the first row and from the last row's start up no row holds it.
      {1000000, NONE, 1, "TS0192102400640583;"},
      {30000000, NONE, 1, "TS0192102400640583;"},
      {2000000, TS, 0, "TS0128102400643644;"},
  };
  for (const Step& s : steps) {
    w->core.frequency = s.f;
    SearchCambioSoglie_TS(w);
    EXPECT_EQ(take(), s.queued) << s.f;
    EXPECT_EQ(w->amp.thresholdRow, s.row) << s.f;
    EXPECT_EQ(thresholdsText(), s.text) << s.f;
  }
  // A row to send again (as the end of a tune asks with -1).
  w->amp.thresholdRow = -1;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(take(), TS);
}

TEST_F(BandLogic, ThresholdsAreLimitedBeforeTheyBecomeNumbers) {
  struct Case {
    ConfigRow row;
    const char* text;
  } cases[] = {
      // Coefficients of 0 give infinite values: the limit.
      {calibration(1000000, 0, 0, 0, 10, 100, 8, 100), "TS4095409540954095;"},
      // Powers over coefficients of no value (0 / 0, negative) keep the defaults; a negative current is 0.
      {calibration(1000000, 0, -1e-6f, 0.5f, 0, 100, -8, -3), "TS4095409515000000;"},
      {calibration(1000000, 1e-9f, 1e-9f, 1e-9f, 1e9f, 1e9f, 1e9f, 1e9f), "TS4095409540954095;"},
      // A row without its coefficients (their divisors were 0): the defaults, never the limit.
      {calibration(1000000, NAN, NAN, NAN, 10, 100, 8, 2), "TS4095409515000583;"},
  };
  for (const Case& c : cases) {
    setCalibration({c.row, calibration(50000000, 1, 1, 1, 1, 1, 1, 1)});
    w->amp.thresholdRow = -1;
    w->core.frequency = 14000000;
    SearchCambioSoglie_TS(w);
    EXPECT_EQ(take(), TS);
    EXPECT_EQ(thresholdsText(), c.text);
  }
}

TEST_F(BandLogic, WithoutRowsOrFrequencyTheDefaultsGoOutOnce) {
  w->amp.bandThresholds[0] = 7;
  w->core.frequency = 14200000;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(take(), TS);
  EXPECT_EQ(thresholdsText(), "TS4095409515003700;");
  EXPECT_EQ(w->amp.thresholdRow, 0);
  w->core.frequency = 7100000;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(take(), NONE);
  // With rows but no frequency yet, the same.
  setCalibration({calibration(0, 1, 1, 1, 1, 1, 1, 1), calibration(60000000, 1, 1, 1, 1, 1, 1, 1)});
  w->core.frequency = 0;
  w->amp.thresholdRow = -1;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(take(), TS);
  EXPECT_EQ(thresholdsText(), "TS4095409515003700;");
}

TEST_F(BandLogic, BandTableActions) {
  setBands({band("160m", 1800000, 2000000, 1, 2, 1, 3, 0.55f), band("80m", 3500000, 4000000, 1, 0, 0, 1, 0.05f),
            band("40m", 7000000, 7300000, 0, 3, 1, 2, 0.0f), band("20m", 14000000, 14350000, 1, 1, 0, 0, 0.55f)});
  AmpState& a = w->amp;
  a.ampBypass = 1;
  a.antenna = 0;
  a.attenuator = 0;

  // 160 m: antenna 2, tuner bypassed, drive 0.55 as 500, amplifier in line with attenuator 3.
  EXPECT_EQ(antennaAt(2000000),
            (std::vector<int>{LIN_SELECT_ANTENNA, LIN_TUNE_BYPASS, LIN_AMP_BYPASS_OFF, LIN_SET_ATTENUATOR}));
  EXPECT_EQ(w->core.bandRow, 0);
  EXPECT_EQ(a.antenna, 1);
  EXPECT_EQ(a.driveLevel, 500);
  EXPECT_EQ(a.powerRequest & 1, 1);
  EXPECT_EQ(a.attenuator, 3);
  EXPECT_EQ(a.requestedAttenuator, 3);
  EXPECT_NE(newErr().find("---------------  ANTENNA AUTOMATICA: 0 (set 0), 3 (0)\n"), std::string::npos);
  a.ampBypass = 0;  // the controller's AB0 answer
  a.powerRequest = 0;

  // 80 m: antenna 0 leaves the antenna; no memory gives the default word;
  // drive 0.05 gives 0 and is ignored.
  EXPECT_EQ(antennaAt(3600000), (std::vector<int>{LIN_TUNE_DEFAULT, LIN_SET_ATTENUATOR}));
  EXPECT_EQ(a.antenna, 1);
  EXPECT_EQ(a.driveLevel, 500);
  EXPECT_EQ(a.powerRequest, 0);

  // With a memory in the segment, the memory is loaded; while a tune runs, neither.
  int first = 0, end = 0;
  int slot = AtuIdxSearch(3600000, nullptr, nullptr, &first, &end);
  SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, 10, 20}, slot + 3, 1);
  EXPECT_EQ(antennaAt(3600000), std::vector<int>{LIN_LOAD_TUNE_MEM});
  // The memory belongs to antenna 2, the one in use.
  a.antenna = 0;
  EXPECT_EQ(antennaAt(3600000), std::vector<int>{LIN_TUNE_DEFAULT});
  a.antenna = 1;
  w->tuner.tuneState = 1;
  EXPECT_EQ(antennaAt(3600000), NONE);
  w->tuner.tuneState = 0;

  // 40 m: operate 0 bypasses the amplifier once and leaves the attenuator alone.
  EXPECT_EQ(antennaAt(7100000), (std::vector<int>{LIN_SELECT_ANTENNA, LIN_TUNE_BYPASS, LIN_AMP_BYPASS_ON}));
  EXPECT_EQ(a.antenna, 2);
  EXPECT_EQ(a.attenuator, 1);
  a.ampBypass = 1;
  EXPECT_EQ(antennaAt(7200000), std::vector<int>{LIN_TUNE_BYPASS});

  // 20 m: the same drive again asks for nothing new.
  a.ampBypass = 0;
  EXPECT_EQ(antennaAt(14350000), (std::vector<int>{LIN_SELECT_ANTENNA, LIN_TUNE_DEFAULT, LIN_SET_ATTENUATOR}));
  EXPECT_EQ(a.powerRequest, 0);

  // No band: row 100 and nothing else.
  EXPECT_EQ(antennaAt(10120000), NONE);
  EXPECT_EQ(w->core.bandRow, 100);
  EXPECT_EQ(a.antenna, 0);
}

TEST_F(BandLogic, StatusTextAtStart) {
  w->trx.modeWorkIdx = 1;
  w->core.frequency = 0;
  snprintf(w->core.swVersion, sizeof w->core.swVersion, "01.026");
  w->amp.microVersion.set("1.2.3.4");
  w->amp.ampModel = '0';
  EXPECT_EQ(status(), "----1001T0000.00000.00000.0000.0 0.000.000001.026 1.2.3.4;");
}

TEST_F(BandLogic, StatusTextFieldsInTheirPlaces) {
  setBands({band("20m", 14000000, 14350000, 1, 1, 0, 0, 0), band("longname", 7000000, 7300000, 1, 1, 0, 0, 0)});
  snprintf(w->core.swVersion, sizeof w->core.swVersion, "01.026");
  w->amp.microVersion.set("9.8.7");
  AmpState& a = w->amp;
  w->core.frequency = 14200000;
  w->trx.modeWorkIdx = 2;
  a.attenuator = 3;
  a.antenna = 2;
  a.ampBypass = 0;
  w->tuner.tunerBypass = 1;
  w->tuner.tuneState = 1;
  a.swr = 1.5f;
  a.powerFwd = 45.25f;
  a.powerIn = 2.5f;
  a.tempPA = 41.0f;
  a.tempSink = 52.25f;
  a.ampModel = '1';
  w->ui.tinyVamp = 100;  // 100 x 3.3 x 348 / 255 / 18 = 25.0 V
  a.currentRaw = 4096.0f;
  w->config.numBanco = 7;
  AddErrore(w, 4);
  AddErrore(w, 22);
  std::string s = status();
  EXPECT_EQ(s.substr(0, 10), "20m 2320B1");
  EXPECT_EQ(s.substr(10, 32), "001.50045.25002.5052.225.014.107");
  // The newest error as a raw byte.
  EXPECT_EQ(s[42], static_cast<char>(23));
  // A shorter controller version leaves blanks, never a terminator.
  EXPECT_EQ(s.substr(43), "01.026 9.8.7  ;");

  // Values wider than their fields are cut; no tuner shows N; work mode 0.
  w->tuner.tuneEnabled = 0x80;
  w->trx.modeWorkIdx = 0;
  a.powerFwd = 12345.6f;
  w->config.numBanco = 123;
  snprintf(w->core.swVersion, sizeof w->core.swVersion, "01.0267");
  w->amp.microVersion.set("1.2.3.4");
  w->core.frequency = 7100000;
  VerifyWarningTemporaneiDopoResetBias(w);
  s = status();
  EXPECT_EQ(s.substr(0, 10), "long0320N1");
  EXPECT_EQ(s.substr(16, 6), "12345.");
  EXPECT_EQ(s.substr(40, 3), "120");
  EXPECT_EQ(s.substr(43), "01.0267 1.2.3.;");
}

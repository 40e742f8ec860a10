// The decoder over the controller's answers: what each stores, which
// errors the status answer raises and clears, what the link does next.
#include <cmath>
#include <functional>
#include <random>

#include "AmpFixture.h"
#include "alarms/ErrorList.h"
#include "amp/Decode.h"
#include "amp/LinCommands.h"
#include "amp/Measure.h"
#include "state/AmpCodes.h"

namespace {

// The fields of a status answer, with defaults for a quiet controller: no flags, no power, and
// both temperature readings at 2048, which the decoder turns into about 25 degrees.
struct Status {
  int s0 = 0, s1 = 0, in = 0, fwd = 0, refl = 0, cur = 0, tpa = 2048, tsink = 2048, s2 = 0, s3 = 0, peak = 0;
  std::string text() const {
    char t[64];
    // The low digit of s2 goes before the high one, so 0x80 is written "08". The other flags must
    // fit one hex digit and the readings four decimal digits, or all later fields would shift.
    snprintf(t, sizeof t, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X%X0%04d;", s0, s1, in, fwd, refl, cur, tpa, tsink, s2 & 15,
             s2 >> 4, s3, peak);
    return t;
  }
};

// An EEPROM page answer carrying bytes (padded with zeros to count).
std::string page(int number, const std::string& bytes, size_t count) {
  // The page number is one digit, followed by two hex digits for each byte. Bytes beyond count are
  // dropped.
  std::string t = "ER000" + std::to_string(number);
  for (size_t i = 0; i < count; i++) {
    char b[3];
    // Without the cast, a byte from 0x80 up could turn negative and print as FFFFFF80, of which
    // the buffer would keep just the first two digits.
    snprintf(b, sizeof b, "%02X", i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0);
    t += b;
  }
  return t + ";";
}

}  // namespace

class DecodeTest : public AmpTest {
 protected:
  // The decoder gets the answer with its semicolon but without the CRC digits that stand in front
  // of a sent command. It returns the pause to make: 10 after a status answer, 20 after the
  // others.
  int decode(const std::string& text) { return DecodeCatCmd(w, text.data(), static_cast<int>(text.size())); }
};

// The cases run in order on one state. The rejected FM answers are checked against the 7100000
// stored by the first, and AT1X against the 2 stored by AT10, so moving a row can break those
// after it.
TEST_F(DecodeTest, EchoesAndSettingsAnswersStoreTheirValues) {
  struct Case {
    const char* answer;
    std::function<void()> check;
    const char* traceLine;
  } cases[] = {
      {"VSM1.2.3.4;", [&] { EXPECT_EQ(w->amp.microVersion.str(), "1.2.3.4"); }, ""},
      {"VSM1.2;", [&] { EXPECT_EQ(w->amp.microVersion.str(), "1.2"); }, ""},
      {"TU1;", [&] { EXPECT_EQ(w->tuner.tuValue, 1); }, ""},
      {"SA3;", [&] { EXPECT_EQ(w->amp.antenna, 2); }, ""},
      {"FM000007100000;", [&] { EXPECT_EQ(w->amp.measuredFrequency, 7100000); }, ""},
      {"FM000000000000;", [&] { EXPECT_EQ(w->amp.measuredFrequency, 7100000) << "zero does not overwrite"; }, ""},
      {"FM099999999999;", [&] { EXPECT_EQ(w->amp.measuredFrequency, 7100000) << "beyond 32 bits is not taken"; }, ""},
      {"FM0;", [&] { EXPECT_EQ(w->amp.measuredFrequency, 7100000); }, ""},
      {"FM00001407;", [&] { EXPECT_EQ(w->amp.measuredFrequency, 1407); }, ""},
      {"CPFFFF;", [&] { EXPECT_EQ(w->alarms.startupMute & 1, 0); }, ""},
      {"AT10;", [&] { EXPECT_EQ(w->amp.attenuatorReported, 2); }, "ATTENUATORE SET: 2 (0)\n"},
      {"AT1X;", [&] { EXPECT_EQ(w->amp.attenuatorReported, 2) << "no pad pattern, nothing stored"; },
       "ATTENUATORE SET: 2 (0)\n"},
      {"AB0;", [&] { EXPECT_EQ(w->amp.ampBypass, 0); }, ">> ByPass Ampl: AB0;\n"},
      {"AB1;", [&] { EXPECT_EQ(w->amp.ampBypass, 1); }, ">> ByPass Ampl: AB1;\n"},
      {"AN2;", [&] { EXPECT_EQ(w->amp.antennaIn, 2); }, "read antenna AN2;\nN Used Antenna: 3\n"},
      {"FN1100;", [] {}, "Ventola: FN1100;\n"},
      {"PS0001100000000000;", [] {}, "Protezioni automatiche setted : PS0001100000000000;\n"},
      {"SF3000010;", [] {}, "Pilotaggio Relè : SF3000010;\n"},
      {"SE1;", [] {}, "SERVICE ATTIVO!! : SE1;\n"},
      {"GM00020100;", [] {}, "Impostazioni Generic mode : GM00020100;\n"},
      {"CM1.000000000;", [] {}, "!!!!!!!!!!!!!!!!!!Impostazioni Moltiplicatore OK: CM1.000000000;\n"},
      {"GS0123456789;", [&] { EXPECT_EQ(w->amp.generalSettings.str(), "0123456789"); },
       "Impostazioni Generali : 0123456789 (GS0123456789;)\n"},
      {"GS0123;", [&] { EXPECT_EQ(w->amp.generalSettings.str(), "0123"); },
       "ERRORE!! Impostazioni Generali\nImpostazioni Generali : 0123 (GS0123;)\n"},
      {"FA00007100000;", [] {}, ""},
      {"TS4095409515003700;", [] {}, ""},
      {"MT100800000;", [] {}, ""},
      {"MP0;", [] {}, ""},
      {"FS00001;", [] {}, ""},
  };
  // Bit 0 must be set beforehand, or the CPFFFF case could not show that the answer clears it.
  w->alarms.startupMute = 1;
  for (Case& c : cases) {
    newErr();
    linearProcessStatus = LIN_DECODE_ANSWER;
    // A count left from earlier retries, so that the reset to 0 after a good answer can be seen.
    w->amp.retryCount = 2;
    EXPECT_EQ(decode(c.answer), 20) << c.answer;
    c.check();
    EXPECT_EQ(newErr(), c.traceLine) << c.answer;
    EXPECT_EQ(linearProcessStatus, LIN_POLL_STATUS) << c.answer;
    EXPECT_EQ(w->amp.retryCount, 0) << c.answer;
  }
}

TEST_F(DecodeTest, DigitsOutsideTheirRangeStoreNothing) {
  w->amp.antenna = 1;
  w->amp.antennaIn = 1;
  w->tuner.tuValue = 1;
  // The antenna answer counts from one to three, so 0 and 4 are refused just like a letter or a
  // missing digit.
  for (const char* answer : {"SA0;", "SA4;", "SAx;", "SA;", "ANx;", "TUz;"}) decode(answer);
  EXPECT_EQ(w->amp.antenna, 1);
  EXPECT_EQ(w->amp.antennaIn, 1);
  EXPECT_EQ(w->tuner.tuValue, 1);
  EXPECT_NE(sys().find("Linear: antenna answer out of range: SA4;"), std::string::npos);
}

TEST_F(DecodeTest, TheControllerResetIsAcknowledgedByMR0) {
  // Bit 1 is set and bit 0 is not, so MR0 has to change both: 0x02 becomes 0x01. MR1 then leaves
  // the value alone, and the trace prints 1 both times.
  w->amp.microState = 0x02;
  decode("MR0;");
  EXPECT_EQ(w->amp.microState, 0x01);
  decode("MR1;");
  EXPECT_EQ(w->amp.microState, 0x01);
  EXPECT_EQ(err(),
            "RESET MICRO: MR0;\nRESET MICRO ----------------------------------  1\n"
            "RESET MICRO: MR1;\nRESET MICRO ----------------------------------  1\n");
}

TEST_F(DecodeTest, AKeyTuneRequestIsMarkedByTheAntennaAnswer) {
  // The request in bit 4 gains bit 5 when the antenna answer arrives: 0x10 becomes 0x30. Without
  // bit 4, as with 0x01 below, nothing is added.
  w->tuner.keyTuneRequest = 0x10;
  decode("AN0;");
  EXPECT_EQ(w->tuner.keyTuneRequest, 0x30);
  w->tuner.keyTuneRequest = 0x01;
  decode("AN0;");
  EXPECT_EQ(w->tuner.keyTuneRequest, 0x01);
}

// A '?', '!' or '&' after the two letters is a refusal. Unknown letters, lowercase ones and
// answers too short to hold two letters count as not recognised. Both kinds take the same retry
// path.
TEST_F(DecodeTest, RefusalsAndUnknownAnswersAreRetried) {
  struct Case {
    std::string answer;
    std::string traceLine;
  } cases[] = {
      {"ST?;", "---------------------------------------CMD Errato:ST?;\n"},
      {"FM!;", "---------------------------------------CMD Errato:FM!;\n"},
      {"MT&00;", "---------------------------------------CMD Errato:MT&00;\n"},
      {"XY1;", "---------------------------------------cmd non riconosciuto:XY1;\n"},
      {"st00;", "---------------------------------------cmd non riconosciuto:st00;\n"},
      {"S;", "---------------------------------------cmd non riconosciuto:S;\n"},
      {";", "---------------------------------------cmd non riconosciuto:;\n"},
      {"", "---------------------------------------cmd non riconosciuto:\n"},
  };
  for (const Case& c : cases) {
    // A retry goes back to the last recorded command, so one must be recorded first. Its letters
    // appear in the trace and its code becomes the next state.
    LastCmdSent(w, 'F', 'M', LIN_READ_FREQ);
    w->amp.retryCount = 0;
    newErr();
    EXPECT_EQ(decode(c.answer), 20);
    EXPECT_EQ(linearProcessStatus, LIN_READ_FREQ) << c.answer;
    EXPECT_EQ(w->amp.retryCount, 1) << c.answer;
    // The first number is the running total, which is not reset between cases and so is read from
    // the state. The second is the count for this command, 1 after the reset above.
    EXPECT_EQ(newErr(), c.traceLine + "--------------------------------------- ERROR LINEAR: RETRAY FM (" +
                            std::to_string(w->amp.retryTotal) + " , 1)\n");
  }
}

TEST_F(DecodeTest, IdentityPagesFillTheRecordAndThenInfoTxt) {
  // Seven characters and nine zeros fill the first 16 bytes, which puts the company name at offset
  // 16, where eePage0[16] is checked.
  decode(page(0, std::string("SSS-001") + std::string(9, '\0') + "ACME", 32));
  decode(page(1, "HW 2", 32));
  // Byte 0 is the configuration, byte 1 the model, and the six bytes after them go to eePage2Data.
  // Model '1' also sets the forward meter to 120 steps.
  decode(page(2, "01BENCH0", 8));
  EXPECT_EQ(w->amp.eeConfigByte, '0');
  EXPECT_EQ(w->amp.ampModel, '1');
  EXPECT_EQ(number_ofStep_meter_FWD, 120);
  EXPECT_EQ(memcmp(w->amp.eePage2Data, "BENCH0", 6), 0);
  EXPECT_EQ(w->amp.eePage0[0], 'S');
  EXPECT_EQ(w->amp.eePage0[16], 'A');
  EXPECT_FALSE(root.exists("opt/set/info.txt")) << "written once the last page is in";
  // The version comes from the VSM answer and not from a page, so it must be in place before page
  // 3 triggers the writing of info.txt.
  w->amp.microVersion.set("1.2.3.4");
  decode(page(3, "1.250000000", 11));
  EXPECT_DOUBLE_EQ(w->amp.multiplier, 1.25);
  EXPECT_EQ(root.read("opt/set/info.txt"),
            "SW ver. 01.026\nFW ver. 1.2.3.4\nHW ver. HW 2\nSerial Number: SSS-001 \nCompany: ACME\nTYPE: EU\n"
            "MAXPOWER: 120W\n");
  std::string e = err();
  EXPECT_NE(e.find("EE0:SSS-001\n"), std::string::npos);
  EXPECT_NE(e.find("EE1:HW 2 \n"), std::string::npos);
  EXPECT_NE(e.find("EE2: 30 31 BENCH0\n"), std::string::npos);
  EXPECT_NE(e.find("EE3: 1.250000000 (1.250000000 , " + page(3, "1.250000000", 11) + ")\n"), std::string::npos);
  // After the file is saved, the configuration mount must be back to read-only.
  EXPECT_EQ(root.configMountState(), "ro");
}

TEST_F(DecodeTest, TheMultiplierIsTakenOnlyStrictlyBetweenZeroAndTwo) {
  struct Case {
    const char* text;  // 11 characters
    double expect;
  } cases[] = {{"2.000000000", 1.0}, {"0.000000000", 1.0},         {"-0.50000000", 1.0},
               {"abcdefghijk", 1.0}, {"1.999999999", 1.999999999}, {"0.500000000", 0.5}};
  for (const Case& c : cases) {
    // Each case starts from 1.0, so a refused text shows up as an unchanged value. Both limits are
    // excluded: 2.000000000 is refused and 1.999999999 is taken.
    w->amp.multiplier = 1.0;
    decode(page(3, c.text, 11));
    EXPECT_DOUBLE_EQ(w->amp.multiplier, c.expect) << c.text;
  }
}

TEST_F(DecodeTest, MalformedPagesStoreNothing) {
  // 0xFF is a marker that none of these pages contains, so even a partial store would show.
  w->amp.eeConfigByte = 0xFF;
  w->amp.ampModel = 0xFF;
  // In order: an odd number of digits, a digit pair that is not hex, an unknown page number, no
  // page number, and a page without data. The second starts with a good byte, 30, which must not
  // be stored either: a page is taken whole or not at all.
  for (const char* answer : {"ER0002303;", "ER000230ZZ42454E434830;", "ER0009303142454E434830;", "ER;", "ER0002;"})
    decode(answer);
  EXPECT_EQ(w->amp.eeConfigByte, 0xFF);
  EXPECT_EQ(w->amp.ampModel, 0xFF);
  EXPECT_EQ(linearProcessStatus, LIN_POLL_STATUS);
  // A broken last page still completes the identity file.
  decode("ER0003;");
  // The arrival of page 3 triggers the file, not its content, so an empty page still writes it and
  // the multiplier keeps its 1.0.
  EXPECT_TRUE(root.exists("opt/set/info.txt"));
  EXPECT_DOUBLE_EQ(w->amp.multiplier, 1.0);
}

TEST_F(DecodeTest, TheStatusAnswerGivesPowersSwrCurrentAndTemperatures) {
  Status s;
  // With the three corrections at zero, the expected powers follow from the raw readings and the
  // built-in factors.
  w->amp.kostForw = 0;
  w->amp.kostRefl = 0;
  w->amp.kostPwrIn = 0;
  s.fwd = 1000;
  s.refl = 0;
  s.in = 100;
  s.cur = 2048;
  s.tpa = 2048;
  s.tsink = 4095;
  EXPECT_EQ(decode(s.text()), 10);
  EXPECT_EQ(w->amp.rawFwd, 1000);
  EXPECT_EQ(w->amp.rawIn, 100);
  EXPECT_NEAR(w->amp.powerFwd, 5.1566, 1e-3);
  // Input power grows with the square of the reading: 5.50781033e-06 times 100 times 100 is about
  // 0.055.
  EXPECT_NEAR(w->amp.powerIn, 5.50781033e-06 * 100 * 100, 1e-6);
  // The directivity correction takes 0.7 % of the forward power, never below 0.
  EXPECT_FLOAT_EQ(w->amp.powerRefl, 0.0f);
  EXPECT_FLOAT_EQ(w->amp.swr, 1.0f);
  EXPECT_FLOAT_EQ(w->amp.currentRaw, 2048.0f);
  // The first reading is taken whole. Smoothing from a start value of zero would give about 2.5
  // here.
  EXPECT_NEAR(w->amp.tempPA, 25.0, 0.1);
  EXPECT_FLOAT_EQ(w->amp.tempSink, -10.0f);
  // A status answer leads on to the frequency query, whereas the other answers lead back to the
  // status poll.
  EXPECT_EQ(linearProcessStatus, LIN_READ_FREQ);

  // Later temperatures move a tenth of the way.
  s.tpa = 0;
  decode(s.text());
  // A raw reading of 0 stands for 101 degrees. Starting from 25, one step gives (9 * 25 + 101) /
  // 10 = 32.6.
  float expected = (9.0f * CalcolaTemp(2048) + 101.0f) / 10.0f;
  EXPECT_FLOAT_EQ(w->amp.tempPA, expected);

  // Peak power only when it is enabled, and capped by the model.
  s.peak = 9999;
  decode(s.text());
  EXPECT_EQ(w->amp.powerPeakRaw, 0.0f);
  w->display.enablePwrPeak = 1;
  decode(s.text());
  // The cap is 70 for the model set so far and 130 for model '1', so the same reading of 9999
  // gives two results.
  EXPECT_FLOAT_EQ(w->amp.powerPeakRaw, 70.0f);
  w->amp.ampModel = '1';
  decode(s.text());
  EXPECT_FLOAT_EQ(w->amp.powerPeakRaw, 130.0f);
  s.peak = 1000;
  decode(s.text());
  // Below the cap, peak power uses the same scale as forward power: 1000 gives 5.1566 in both.
  EXPECT_NEAR(w->amp.powerPeakRaw, 5.1566, 1e-3);
}

// One status may set several fault bits, but a single name is kept. 0x03 reports REFL and not I
// OUT, and 0x1F reports FILTER TX, so the higher bit wins. With 0x41 the band standby error
// appears instead of the amplifier fault.
TEST_F(DecodeTest, StatusFaultBitsRaiseAndClearTheirErrors) {
  struct Case {
    int s1, s2;
    std::vector<int> errors;
    const char* faultName;
  } cases[] = {
      {0, 0x01, {ERR_AMP_FAULT}, "I OUT"},
      {0, 0x03, {ERR_AMP_FAULT}, "REFL"},
      {0, 0x1F, {ERR_AMP_FAULT}, "FILTER TX"},
      {0, 0x08, {ERR_AMP_FAULT}, "SENS PW"},
      {0, 0x04, {ERR_AMP_FAULT}, "FWD"},
      {0, 0x41, {ERR_BAND_STANDBY}, nullptr},
      {0, 0x20, {ERR_PWR_IN}, nullptr},
      {0x02, 0, {ERR_HIGH_SWR}, nullptr},
      {0, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    // The whole list of active codes is compared, so errors of the previous case must be gone
    // first.
    VerifyWarningTemporaneiDopoResetBias(w);
    Status s;
    s.s1 = c.s1;
    s.s2 = c.s2;
    decode(s.text());
    int codes[ERROR_CODES];
    int n = ActiveErrorCodes(w, codes, ERROR_CODES);
    EXPECT_EQ(std::vector<int>(codes, codes + n), c.errors) << c.s1 << " " << c.s2;
    if (c.faultName) {
      ErrorEntry e;
      CopyErrorEntry(w, ERR_AMP_FAULT, &e);
      EXPECT_STREQ(e.line2, c.faultName);
    }
  }
  // Faults and SWR gone: errors 15 and 1 go, and a requested protection
  // reset completes.
  Status bad;
  bad.s1 = 0x02;
  bad.s2 = 0x01;
  decode(bad.text());
  // ExistError gives 1 for an active error, so a sum of 2 means that both are present.
  EXPECT_EQ(ExistError(w, ERR_AMP_FAULT) + ExistError(w, ERR_HIGH_SWR), 2);
  w->alarms.errorFlags = 0x07;
  decode(Status{}.text());
  EXPECT_EQ(ExistError(w, ERR_AMP_FAULT) + ExistError(w, ERR_HIGH_SWR), 0);
  // 0x07 becomes 0x04: bits 0 and 1 are cleared and bit 2 stays.
  EXPECT_EQ(w->alarms.errorFlags, 0x04);
  // No reset requested: the protection flag stays until the reset key.
  w->alarms.errorFlags = 0x01;
  decode(Status{}.text());
  EXPECT_EQ(w->alarms.errorFlags, 0x01);
}

TEST_F(DecodeTest, NothingIsRaisedWhileTheStartUpMuteHolds) {
  w->alarms.startupMute = 1;
  Status s;
  s.s1 = 0x02;
  s.s2 = 0xFF;
  // Ready to report a controller reset, so the mute is what holds back bit 7 of 0xFF here.
  w->amp.microState = 0x01;
  decode(s.text());
  EXPECT_EQ(ExistAnError(w), -1);
  EXPECT_EQ(w->alarms.errorFlags, 0);
}

TEST_F(DecodeTest, AControllerResetIsRaisedOnceAfterTheResetWasReleased) {
  Status s;
  s.s2 = 0x80;
  decode(s.text());
  EXPECT_EQ(ExistError(w, ERR_MICRO_RESET), 0) << "not before the controller answered MR0";
  w->amp.microState = 0x01;
  decode(s.text());
  decode(s.text());
  EXPECT_EQ(ExistError(w, ERR_MICRO_RESET), 1);
  // Bit 1 records that the reset was reported, which keeps the second status from adding the error
  // again. An MR0 answer sets the value back to 0x01 and so allows the next report.
  EXPECT_EQ(w->amp.microState, 0x03);
  std::string e = err();
  EXPECT_EQ(e.find("Add Err RESET MICRO\n"), e.rfind("Add Err RESET MICRO\n")) << "once";
}

// An unreadable digit counts as all ones. In the byte made of two digits, a bad low digit fills
// the whole byte, as 0x30 | 0xFF = 0xFF, while a bad high digit spares the low half, as 0xF0 |
// 0x05 = 0xF5. Lowercase digits are valid.
TEST_F(DecodeTest, NonHexadecimalStatusDigitsStoreAllBitsSet) {
  struct Case {
    char s0, s1, lo, hi, s3;
    uint8_t b0, b1, b2, b3;
  } cases[] = {
      {'G', '1', '0', '0', '0', 0xFF, 0x01, 0x00, 0x00}, {'0', 'x', '0', '0', 'z', 0x00, 0xFF, 0x00, 0xFF},
      {'0', '0', '?', '3', '0', 0x00, 0x00, 0xFF, 0x00}, {'0', '0', '5', 'Q', '0', 0x00, 0x00, 0xF5, 0x00},
      {'0', '0', 'a', 'b', 'c', 0x00, 0x00, 0xBA, 0x0C},
  };
  for (const Case& c : cases) {
    std::string t = Status{}.text();
    // Offsets follow from the layout: two letters, two flag digits, then six readings of four
    // digits each, which puts the next flag digits at 28 to 30.
    t[2] = c.s0;
    t[3] = c.s1;
    t[28] = c.lo;
    t[29] = c.hi;
    t[30] = c.s3;
    decode(t);
    EXPECT_EQ(w->amp.statusFlags[0], c.b0) << t;
    EXPECT_EQ(w->amp.statusFlags[1], c.b1) << t;
    EXPECT_EQ(w->amp.statusFlags[2], c.b2) << t;
    EXPECT_EQ(w->amp.statusFlags[3], c.b3) << t;
  }
}

TEST_F(DecodeTest, TheBypassFollowsTheControllersReport) {
  w->amp.ampBypass = 0;
  Status s;
  // Bit 3 of the second flag digit reports the bypass.
  s.s1 = 0x08;
  decode(s.text());
  EXPECT_EQ(w->amp.ampBypass, 1);
  decode(s.text());
  s.s1 = 0;
  decode(s.text());
  EXPECT_EQ(w->amp.ampBypass, 0);
  std::string e = err();
  EXPECT_NE(e.find("--------------- AMPL ERRORE : bypass on ST08"), std::string::npos);
  EXPECT_NE(e.find("--------------- AMPL ERRORE : bypass off ST00"), std::string::npos);
  // The second status with the same bit must not log again: just the change is traced, so the
  // first and last match are the same.
  EXPECT_EQ(e.find("bypass on"), e.rfind("bypass on"));
}

TEST_F(DecodeTest, TheFirstTransmissionStartsAFreshTemperatureLog) {
  w->amp.enableLogTemp = 1;
  root.write("opt/set/LOGtemp.txt", ";TX,Temp1,Temp2,FDD,SWR\nold record\n");
  // Left over from an earlier log that an alarm stopped.
  w->amp.logTempElapsed = 4500;
  Status s;
  decode(s.text());
  EXPECT_EQ(w->amp.logTempRunning, 0) << "no log while receiving";
  // Bit 0 of the second flag digit means transmitting, and it is what starts the log.
  s.s1 = 0x01;
  decode(s.text());
  EXPECT_EQ(w->amp.logTempRunning, 1);
  EXPECT_EQ(w->amp.logTempElapsed, 0.0);
  EXPECT_NE(err().find("REMOVE file LOG \n"), std::string::npos);
  auto lines = root.lines("opt/set/LOGtemp.txt");
  // The old record is gone: what remains is the header and the first new record.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
  EXPECT_NE(lines[1].find(" , 1,"), std::string::npos) << lines[1];
  // Once running, further transmitting answers leave it alone.
  decode(s.text());
  EXPECT_EQ(root.lines("opt/set/LOGtemp.txt").size(), 2u);
}

// Bits 3 and 2 of the first flag digit are the two pads, so the attenuator is that digit shifted
// right by two: 0x0C gives 3, 0x08 gives 2.
TEST_F(DecodeTest, TheControllerMayForceTheAttenuator) {
  struct Case {
    int s0;
    uint8_t attenuator;
    const char* line;
  } cases[] = {
      {0x0C, 3, "STATE DA ERRORE : attenuatore 3dB=on 2dB=on\n"},
      {0x08, 2, "STATE DA ERRORE : attenuatore 3dB=on 2dB=off\n"},
      {0x04, 1, "STATE DA ERRORE : attenuatore 3dB=off 2dB=on\n"},
      {0x00, 0, "STATE DA ERRORE : attenuatore 3dB=off 2dB=off\n"},
  };
  w->amp.ampBypass = 0;
  w->amp.attenuator = 1;
  // The reported value must equal the set one, or the decoder takes a command to be under way and
  // ignores the pads.
  w->amp.attenuatorReported = 1;
  for (const Case& c : cases) {
    newErr();
    Status s;
    s.s0 = c.s0;
    decode(s.text());
    EXPECT_EQ(w->amp.attenuator, c.attenuator);
    EXPECT_EQ(w->amp.attenuatorReported, c.attenuator);
    EXPECT_EQ(w->amp.requestedAttenuator, c.attenuator);
    EXPECT_EQ(newErr(), c.line);
  }
  // Not while a command is still on its way, nor during a tune.
  Status s;
  s.s0 = 0x0C;
  // 2 reported against 0 set looks like a command not yet confirmed, so the forced value 3 is not
  // taken over.
  w->amp.attenuatorReported = 2;
  decode(s.text());
  EXPECT_EQ(w->amp.attenuator, 0);
  // The two agree again, which leaves the running tune as the one reason to ignore the pads.
  w->amp.attenuatorReported = 0;
  w->tuner.tuneState = 3;
  decode(s.text());
  EXPECT_EQ(w->amp.attenuator, 0);
}

TEST_F(DecodeTest, TheFirstStatusAfterTheRecoveryBurstEndsTheRecovery) {
  AddErrore(w, ERR_HIGH_SWR);
  AddErrore(w, ERR_TUNE_SWR);
  // In this phase, one status answer is enough to drop both errors and return the phase to 0. The
  // band row goes to -1 as well.
  w->amp.recoveryPhase = 2;
  decode(Status{}.text());
  EXPECT_EQ(w->amp.recoveryPhase, 0);
  EXPECT_EQ(ExistAnError(w), -1);
  EXPECT_EQ(w->core.bandRow, -1);
  EXPECT_NE(err().find(">>> ERRORI: End Gest Errori!!\n"), std::string::npos);
}

// Any answer at all: truncated, over-long, binary. The sanitizers watch
// for a read or write past a buffer; every answer chooses a next state.
TEST_F(DecodeTest, AnyAnswerIsSafe) {
  // A fixed seed gives the same answers on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  // (Not page 3, which saves a file each time.)
  const std::string prefixes[] = {"ST", "ER0000", "ER0001", "ER0002", "VS", "FM", "GS",
                                  "AT", "SA",     "AN",     "MR",     "TU", "AB", ""};
  for (int i = 0; i < 20000; i++) {
    std::string t = prefixes[rng() % std::size(prefixes)];
    // About one answer in four may reach 499 characters, far longer than a real one. The others
    // stay below 40, near real lengths.
    size_t len = rng() % (rng() % 4 == 0 ? 500 : 40);
    for (size_t k = 0; k < len; k++)
      t.push_back(rng() % 3 == 0 ? "0123456789ABCDEF"[rng() % 16] : static_cast<char>(rng() % 256));
    t.push_back(';');
    // Set before each answer, so the check below proves that the decoder itself chose a next state
    // and did not leave the link decoding forever.
    linearProcessStatus = LIN_DECODE_ANSWER;
    int pause = decode(t);
    // ASSERT stops at the first bad answer, before a damaged state can affect later rounds.
    ASSERT_TRUE(pause == 10 || pause == 20) << pause;
    ASSERT_NE(linearProcessStatus, LIN_DECODE_ANSWER);
    ASSERT_LE(w->alarms.errorCount, ERROR_CODES);
    ASSERT_GE(w->amp.antenna, 0);
    ASSERT_LE(w->amp.antenna, 2);
  }
  // And the truncated status answer: the missing fields read as absent.
  decode("ST;");
  // A missing flag digit counts as unreadable and gives 0xFF, whereas a missing reading gives 0.
  EXPECT_EQ(w->amp.statusFlags[0], 0xFF);
  EXPECT_EQ(w->amp.rawFwd, 0);
}

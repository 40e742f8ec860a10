// The command set: each code's wire text from the fields, and what
// sending it changes.
#include <functional>

#include "AmpFixture.h"
#include "amp/Crc8.h"
#include "amp/LinCommands.h"
#include "state/AmpCodes.h"

namespace {

std::string textOf(Works* w, int code) {
  char out[64];
  int n = FormatLinCommand(w, code, out, sizeof out);
  return n < 0 ? "<none>" : std::string(out, static_cast<size_t>(n));
}

// On the wire the CRC comes first, as two lowercase hex digits, then the text. The CRC covers the
// text with its closing semicolon, and crc has room for the two digits and the terminator.
std::string frame(const std::string& text) {
  char crc[3];
  snprintf(crc, sizeof crc, "%02x", Sys_Crc8Calculation(text.data(), text.size()));
  return crc + text;
}

}  // namespace

TEST_F(AmpTest, EveryCodeHasItsWireText) {
  AmpState& a = w->amp;
  // The antenna goes out counted from one, so 1 gives SA2, while antennaIn goes out as stored, so
  // 2 gives AN2.
  a.antenna = 1;
  a.antennaIn = 2;
  w->core.frequency = 7100000;
  w->tuner.tuneWord = 0x0038FFFE;
  a.freqSensIn = 1;
  // Sent as 0025: 255 loses its last digit.
  a.freqPeriodTime = 255;
  // The value's two bits become two characters, so 2 is AT10 and 1 is AT01.
  a.attenuator = 2;
  a.attenuatorTune = 1;
  a.bandThresholds[0] = 12;
  // A threshold takes four digits: 12 and 345 give 0012 and 0345. The groups 1500 and 3700 that
  // follow are not set by this test.
  a.bandThresholds[1] = 345;
  a.fanPercent = 45;
  // Selector 1 goes out as digit 2, giving FN2045. The CPU fan command uses digit 1 with its own
  // percentage, giving FN1070.
  a.FANmode = 1;
  a.cpuFanPercent = 70;
  // Sent as six hex digits after SF3, so 0x10 reads 000010 and not 16.
  w->config.filterSel = 0x10;
  a.generalSettings.set("0100000000");
  // Work mode 0 sets bit 1 of the second settings character, so the stored 01... goes out as
  // GS03...
  w->trx.modeWorkIdx = 0;
  a.serviceAccessCode.set("4321");
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {LIN_READ_VERSION, "VSM;"},
      {LIN_POLL_STATUS, "ST;"},
      {LIN_TU_ON, "TU1;"},
      {LIN_TU_OFF, "TU0;"},
      {LIN_TU_QUERY, "TU;"},
      {LIN_SELECT_ANTENNA, "SA2;"},
      {LIN_READ_FREQ, "FM;"},
      {LIN_SET_FREQ, "FA00007100000;"},
      {LIN_READ_TUNE, "MT;"},
      {LIN_SET_TUNE, "MT10038FFFE;"},
      {LIN_SET_FREQ_SENSE, "FS10025;"},
      {LIN_CLEAR_PROTECTION, "CPFFFF;"},
      {LIN_SET_ATTENUATOR, "AT10;"},
      {LIN_SET_ATTENUATOR_TUNE, "AT01;"},
      {LIN_SET_ATTENUATOR_MAX, "AT11;"},
      {LIN_PROTECT_OFF, "MP0;"},
      {LIN_PROTECT_ON, "MP1;"},
      {LIN_AMP_BYPASS_OFF, "AB0;"},
      {LIN_AMP_BYPASS_ON, "AB1;"},
      {LIN_SET_AN, "AN2;"},
      {LIN_SET_THRESHOLDS, "TS0012034515003700;"},
      {LIN_SET_FAN, "FN2045;"},
      {LIN_SET_PROTECTION_PARAMS, "PS0001100000000000;"},
      {LIN_READ_FILTER, "SF;"},
      {LIN_LOAD_TUNE_MEM, "MT10038FFFE;"},
      {LIN_SET_FILTER, "SF3000010;"},
      {LIN_SERVICE_MODE, "SE14321;"},
      {LIN_MICRO_RESET_ON, "MR1;"},
      {LIN_MICRO_RESET_OFF, "MR0;"},
      {LIN_SET_GENERIC_MODE, "GM00020100;"},
      {LIN_READ_GENERAL, "GS;"},
      {LIN_SET_GENERAL, "GS0300000000;"},
      {LIN_READ_EE0, "ER0000;"},
      {LIN_READ_EE1, "ER0001;"},
      {LIN_READ_EE2, "ER0002;"},
      {LIN_TUNE_BYPASS_ON, "MT10039FFFE;"},
      {LIN_TUNE_DEFAULT, "MT100800000;"},
      {LIN_SET_FAN_CPU, "FN1070;"},
      {LIN_SET_MULTIPLIER, "CM1.000000000;"},
      {LIN_READ_EE3, "ER0003;"},
      {LIN_TUNE_BYPASS, "MT100010000;"},
  };
  for (const Case& c : cases) EXPECT_EQ(textOf(w, c.code), c.text) << c.code;
  // linearProcessStatus holds command codes as well as link states such as LIN_WAIT_ANSWER, so the
  // states, and numbers that are no command, must be refused by both functions.
  for (int code : std::vector<int>{LIN_WAIT_ANSWER, LIN_DECODE_ANSWER, 25, LIN_IDLE, 45, -1}) {
    EXPECT_FALSE(isLinCommand(code)) << code;
    EXPECT_EQ(textOf(w, code), "<none>") << code;
  }
}

TEST_F(AmpTest, TextsFollowTheirSettings) {
  AmpState& a = w->amp;
  a.FANmode = 0;
  a.fanPercent = 100;
  EXPECT_EQ(textOf(w, LIN_SET_FAN), "FN1100;");
  a.FANmode = 2;
  EXPECT_EQ(textOf(w, LIN_SET_FAN), "FN2100;");
  a.FANmode = 7;  // any other selector uses the main curve
  EXPECT_EQ(textOf(w, LIN_SET_FAN), "FN1100;");
  a.multiplier = 1.25;
  EXPECT_EQ(textOf(w, LIN_SET_MULTIPLIER), "CM1.250000000;");
  // Bit 1 of the second character follows the work mode.
  a.generalSettings.set("0300000000");
  // Work mode 1 clears the bit: 3 without bit 1 is 1.
  w->trx.modeWorkIdx = 1;
  EXPECT_EQ(textOf(w, LIN_SET_GENERAL), "GS0100000000;");
  w->trx.modeWorkIdx = 0;
  // Work mode 0 sets the bit even where the stored character had none: 0 becomes 2.
  a.generalSettings.set("0000000000");
  EXPECT_EQ(textOf(w, LIN_SET_GENERAL), "GS0200000000;");
  // Nothing to send until the general settings were read, or without a
  // four-digit service access code.
  a.generalSettings.set("");
  EXPECT_EQ(textOf(w, LIN_SET_GENERAL), "<none>");
  // "12a4" and " 123" have the right length but hold a character that is no digit, so a length
  // check by itself would let them through.
  for (const char* access : {"", "12", "12a4", " 123"}) {
    a.serviceAccessCode.set(access);
    EXPECT_EQ(textOf(w, LIN_SERVICE_MODE), "<none>") << access;
  }
}

TEST_F(AmpTest, AnAttenuatorOutsideItsRangeSendsNothing) {
  for (int value : {4, 9, 255}) {
    w->amp.attenuatorTune = static_cast<uint8_t>(value);
    // The status starts at the command's own code, so the assertion below can see the link leave
    // it. If it stayed there, the link would be stuck on a command that sends nothing.
    linearProcessStatus = LIN_SET_ATTENUATOR_TUNE;
    // A different command serves as a marker: it must survive, or a retry would repeat the refused
    // one.
    w->amp.lastCmd = LIN_READ_FREQ;
    SendLinearCommand(w, LIN_SET_ATTENUATOR_TUNE);
    EXPECT_EQ(sent(), "") << value;
    EXPECT_EQ(linearProcessStatus, LIN_POLL_STATUS) << "the link moves on";
    EXPECT_EQ(w->amp.lastCmd, LIN_READ_FREQ) << "nothing recorded for a retry";
    // The range check sits in SetAttenuatorCMD itself, so a direct call with the other attenuator
    // code is refused as well.
    EXPECT_EQ(SetAttenuatorCMD(w, value, LIN_SET_ATTENUATOR), -1);
    EXPECT_EQ(sent(), "");
  }
  EXPECT_NE(sys().find("SetAttenuatorCMD: attenuator 9 outside 0..3, nothing sent"), std::string::npos);
  EXPECT_EQ(SetAttenuatorCMD(w, -1, LIN_SET_ATTENUATOR), -1);
  // Inside the range: one of the four texts, recorded as AT.
  for (int value = 0; value < 4; value++) {
    EXPECT_EQ(SetAttenuatorCMD(w, value, LIN_SET_ATTENUATOR), 0);
    EXPECT_EQ(linearProcessStatus, LIN_WAIT_ANSWER);
  }
  // sent() returns what was written since it was last called, here all four frames in order. The
  // digits are the value's two bits, so 2 gives AT10.
  EXPECT_EQ(sent(), frame("AT00;") + frame("AT01;") + frame("AT10;") + frame("AT11;"));
  EXPECT_EQ(w->amp.lastCmdLetters[0], 'A');
  EXPECT_EQ(w->amp.lastCmdLetters[1], 'T');
  EXPECT_NE(err().find("................AT>> AT11;\n"), std::string::npos);
}

TEST_F(AmpTest, SendingAppliesEachCommandsEffects) {
  struct Case {
    int code;
    std::function<void()> before;
    std::function<void()> check;
    // A null trace line means that the trace is not compared for that case.
    const char* traceLine;
  } cases[] = {
      {LIN_SET_TUNE, [&] { w->tuner.tuneWord = 0x00010000; }, [&] { EXPECT_EQ(w->tuner.tunerBypass, 1); }, nullptr},
      {LIN_SET_TUNE, [&] { w->tuner.tuneWord = 0x00800000; }, [&] { EXPECT_EQ(w->tuner.tunerBypass, 0); }, nullptr},
      {LIN_AMP_BYPASS_OFF, [] {}, [&] { EXPECT_EQ(w->amp.bypassCmd, 0); }, ">> AB0;\n"},
      {LIN_AMP_BYPASS_ON, [] {},
       [&] {
         EXPECT_EQ(w->amp.bypassCmd, 1);
         // 4 lies outside the 0..3 that SetAttenuatorCMD accepts, so it cannot be mistaken for a
         // pad setting.
         EXPECT_EQ(w->amp.requestedAttenuator, 4);
       },
       ">> AB1;\n"},
      {LIN_SET_FAN,
       [&] {
         w->amp.fanPercent = 80;
         w->amp.fanChanged = 1;
       },
       [&] {
         EXPECT_EQ(w->amp.fanChanged, 0);
         EXPECT_EQ(w->amp.fanLastSent, 80);
       },
       ">> ++++FAN SET :  FN1080;\n"},
      {LIN_SET_FAN_CPU,
       [&] {
         // Both fan commands clear the same fanChanged flag and record their percentage in the
         // same fanLastSent, so the later one overwrites the earlier.
         w->amp.cpuFanPercent = 70;
         w->amp.fanChanged = 1;
       },
       [&] {
         EXPECT_EQ(w->amp.fanChanged, 0);
         EXPECT_EQ(w->amp.fanLastSent, 70);
       },
       ">>CPU FN1070;\n"},
      {LIN_SET_AN, [] {}, [] {}, ">> AN0;\n"},
      {LIN_READ_GENERAL, [] {}, [] {}, ">>r: GS;\n"},
      {LIN_SET_MULTIPLIER, [] {}, [] {},
       "--------------------------------------------- MOLTIPLICATORE CM1.000000000; \n"},
      {LIN_TUNE_BYPASS_ON, [&] { w->tuner.tuneWord = 0x0084AAAA; },
       [&] {
         // Bit 16 marks the bypass. 0x0084AAAA gains it, loses bits 23 and 18, and keeps its low
         // half.
         EXPECT_EQ(w->tuner.tuneWord, 0x0001AAAAu);
         EXPECT_EQ(w->tuner.tunerBypass, 1);
       },
       nullptr},
      {LIN_TUNE_DEFAULT,
       [&] {
         w->tuner.tuneWord = 0x00010002;
         w->tuner.tuneC = 5;
         w->tuner.tuneL = 6;
         w->tuner.tunerBypass = 1;
       },
       [&] {
         // The default replaces the whole word and also resets the separate C and L values and the
         // bypass flag, so that they agree with it.
         EXPECT_EQ(w->tuner.tuneWord, 0x00800000u);
         EXPECT_EQ(w->tuner.tuneC, 0);
         EXPECT_EQ(w->tuner.tuneL, 0);
         EXPECT_EQ(w->tuner.tunerBypass, 0);
       },
       ">>WR MEM TUNE_DEFAULT: MT100800000;\n"},
      {LIN_TUNE_BYPASS, [&] { w->tuner.tuneWord = 0x00800002; },
       [&] {
         // Unlike LIN_TUNE_BYPASS_ON, this one keeps nothing of the old word: the 2 in the low
         // half is gone.
         EXPECT_EQ(w->tuner.tuneWord, 0x00010000u);
         EXPECT_EQ(w->tuner.tunerBypass, 1);
       },
       nullptr},
      {LIN_LOAD_TUNE_MEM, [&] { w->tuner.tunerBypass = 1; }, [&] { EXPECT_EQ(w->tuner.tunerBypass, 0); }, nullptr},
  };
  for (Case& c : cases) {
    c.before();
    newErr();
    char text[64];
    // The text is formatted before sending, because sending may change the fields it is built
    // from.
    int n = FormatLinCommand(w, c.code, text, sizeof text);
    ASSERT_GT(n, 0);
    std::string expectText(text, static_cast<size_t>(n));
    SendLinearCommand(w, c.code);
    EXPECT_EQ(linearProcessStatus, LIN_WAIT_ANSWER) << c.code;
    EXPECT_EQ(w->amp.lastCmd, c.code);
    EXPECT_EQ(w->amp.lastCmdLetters[0], expectText[0]);
    c.check();
    std::string wire = sent();
    // The tune-word commands send the word they set.
    if (c.code == LIN_TUNE_BYPASS_ON || c.code == LIN_TUNE_DEFAULT || c.code == LIN_TUNE_BYPASS) {
      char word[16];
      // Read back after sending, so the frame is compared with the word now stored, not with the
      // one from before.
      snprintf(word, sizeof word, "MT1%08X;", w->tuner.tuneWord.load());
      expectText = word;
    }
    EXPECT_EQ(wire, frame(expectText)) << c.code;
    if (c.traceLine) {
      EXPECT_EQ(newErr(), c.traceLine) << c.code;
    }
    EXPECT_EQ(w->tuner.tuneLock.load(), 0) << "the busy flag is released";
  }
}

TEST_F(AmpTest, HoldingTheControllerInResetParksTheLink) {
  SendLinearCommand(w, LIN_MICRO_RESET_ON);
  EXPECT_EQ(sent(), frame("MR1;"));
  // No answer is awaited after this command, so the link goes to LIN_IDLE instead of
  // LIN_WAIT_ANSWER.
  EXPECT_EQ(linearProcessStatus, LIN_IDLE);
  EXPECT_EQ(w->sys.sysFlags & 0x04, 0x04);
  EXPECT_EQ(w->ui.screenState, 0);
}

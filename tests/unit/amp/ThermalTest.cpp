// Thermal control: the fan steps with their hysteresis, one fan command in
// flight, the CPU fan, the two sensors against their limits, and the
// temperature log with its remounts.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "AmpFixture.h"
#include "alarms/ErrorList.h"
#include "amp/LinCommands.h"
#include "amp/Thermal.h"
#include "state/AmpCodes.h"
#include "state/ErrorCodes.h"

namespace {

class Thermal : public AmpTest {
 protected:
  void SetUp() override {
    AmpTest::SetUp();
    w->core.startupDone = 1;
    w->config.fanCurve = {{45.0f, 70}, {50.0f, 80}, {55.0f, 100}};
    w->amp.FANmode = 0;
    w->amp.isteresi2 = 1;
  }

  // The sensors at t (the other one cooler), one fan decision; returns
  // what it queued and lets the link "send" it.
  std::vector<int> fanAt(float t, float other = 20.0f) {
    w->amp.tempPA = t;
    w->amp.tempSink = other;
    searchPercentVentola(w);
    std::vector<int> out = ring();
    w->amp.cmdQueueHead = w->amp.cmdQueueTail.load();
    w->amp.fanChanged = 0;
    return out;
  }

  void drain() { w->amp.cmdQueueHead = w->amp.cmdQueueTail.load(); }
  // The link sends code (and what sending changes), the ring is emptied.
  void drainAndSend(int code) {
    SendLinearCommand(w, code);
    sent();
    drain();
  }

  std::string wireText(int code) {
    char out[32];
    int n = FormatLinCommand(w, code, out, sizeof out);
    return n < 0 ? "" : std::string(out, static_cast<size_t>(n));
  }

  void sensor(float t) {
    GestTemperatureFunction(w, ERR_TEMP1_ALARM, ERR_TEMP1_LATCHED, ERR_TEMP1_WARN, t, w->amp.maxTemperature.load());
  }
  std::vector<int> active() {
    int codes[ERROR_CODES];
    int n = ActiveErrorCodes(w, codes, ERROR_CODES);
    return std::vector<int>(codes, codes + n);
  }
};

const std::vector<int> FAN = {LIN_SET_FAN};
const std::vector<int> NONE = {};

}  // namespace

TEST_F(Thermal, FanStepsUpAtOnceAndDownOnlyBelowTheHysteresis) {
  struct Step {
    float t;
    std::vector<int> queued;
    int sent;
    const char* trace;
  } steps[] = {
      // Right after start nothing was chosen: below the first row its percentage goes out.
      {44.0f, FAN, 70, "--->1 VENTOLA: 70 (44.00°C)\n"},
      {50.5f, FAN, 80, "--->1 VENTOLA: 80 (50.50°C)\n"},
      // Back below the step, but within the hysteresis: the fan stays.
      {49.5f, NONE, 80, ""},
      {49.1f, NONE, 80, ""},
      {48.9f, FAN, 70, "--->1 VENTOLA: 70 (48.90°C)\n"},
      {60.0f, FAN, 100, "--->1 VENTOLA: 100 (60.00°C)\n"},
      {55.0f, NONE, 100, ""},
  };
  w->amp.fanPercentSent = -1;
  newErr();
  for (const Step& s : steps) {
    EXPECT_EQ(fanAt(s.t), s.queued) << s.t;
    EXPECT_EQ(w->amp.fanPercentSent, s.sent) << s.t;
    EXPECT_EQ(newErr(), s.trace) << s.t;
  }
  // What the command carries.
  EXPECT_EQ(wireText(LIN_SET_FAN), "FN1100;");
}

TEST_F(Thermal, TheHotterSensorAndTheCurveOfTheFanMode) {
  w->config.fanCurveSsb = {{30.0f, 40}, {40.0f, 90}};
  w->amp.fanPercentSent = -1;
  // The heat sink is the hotter one here.
  EXPECT_EQ(fanAt(25.0f, 51.0f), FAN);
  EXPECT_EQ(w->amp.fanPercentSent, 80);
  w->amp.FANmode = 1;
  EXPECT_EQ(fanAt(41.0f), FAN);
  EXPECT_EQ(w->amp.fanPercentSent, 90);
  EXPECT_EQ(wireText(LIN_SET_FAN), "FN2090;");
  // A mode without a curve of its own uses the main one.
  w->amp.FANmode = 7;
  EXPECT_EQ(fanAt(56.0f), FAN);
  EXPECT_EQ(w->amp.fanPercentSent, 100);
}

TEST_F(Thermal, OneFanCommandInFlightAndNoneBeforeTheSplashEnds) {
  w->core.startupDone = 0;
  w->amp.fanPercentSent = -1;
  w->amp.tempPA = 44.0f;
  searchPercentVentola(w);
  EXPECT_EQ(ring(), NONE);
  w->core.startupDone = 1;
  searchPercentVentola(w);
  EXPECT_EQ(ring(), FAN);
  // Hotter before the link has sent the first: nothing more is queued,
  // and the percentage the first one carries stays.
  w->amp.tempPA = 56.0f;
  searchPercentVentola(w);
  searchPercentVentola(w);
  EXPECT_EQ(ring(), FAN);
  EXPECT_EQ(w->amp.fanPercent, 70);
  // The link sends it; the next answer asks for the hotter step.
  drainAndSend(LIN_SET_FAN);
  EXPECT_EQ(w->amp.fanChanged, 0);
  EXPECT_EQ(w->amp.fanLastSent, 70);
  searchPercentVentola(w);
  EXPECT_EQ(ring(), FAN);
  EXPECT_EQ(w->amp.fanPercentSent, 100);
}

TEST_F(Thermal, ForcedCommandsAndAPercentageOnNoRow) {
  w->amp.fanPercentSent = 70;
  w->amp.fanForce = 1;
  EXPECT_EQ(fanAt(46.0f), FAN);
  EXPECT_EQ(w->amp.fanForce, 0);
  EXPECT_EQ(fanAt(46.0f), NONE);
  // A percentage that is on no row has step temperature 0: the fan never
  // slows down, it only speeds up for a hotter step.
  w->amp.fanPercentSent = 90;
  EXPECT_EQ(fanAt(20.0f), NONE);
  EXPECT_EQ(fanAt(56.0f), FAN);
  EXPECT_EQ(w->amp.fanPercentSent, 100);
  EXPECT_FLOAT_EQ(SearchTemperatureFromVentola(90, w->config.fanCurve.data(), 3), 0.0f);
  EXPECT_FLOAT_EQ(SearchTemperatureFromVentola(80, w->config.fanCurve.data(), 3), 50.0f);
}

TEST_F(Thermal, ACurveWithoutRowsSendsNoFanCommand) {
  w->config.fanCurve.clear();
  w->amp.fanPercentSent = -1;
  w->amp.fanPercent = 55;
  for (float t : {0.0f, 44.0f, 101.0f}) EXPECT_EQ(fanAt(t), NONE) << t;
  EXPECT_EQ(w->amp.fanPercent, 55);
  // A curve of one row is a constant percentage.
  w->config.fanCurve = {{50.0f, 60}};
  EXPECT_EQ(fanAt(10.0f), FAN);
  EXPECT_EQ(w->amp.fanPercentSent, 60);
  EXPECT_EQ(fanAt(90.0f), NONE);
}

TEST_F(Thermal, CpuFanRunsWhileTheAmplifierFanIsOff) {
  w->config.fanCurve = {{10.0f, 0}, {45.0f, 70}};
  w->amp.fanPercentSent = -1;
  w->sys.cpuTemp = 81.0f;
  w->sys.cpuTemp2 = 60.0f;
  // The amplifier fan is chosen first (off); the CPU fan follows in the same turn.
  newErr();
  EXPECT_EQ(fanAt(30.0f), (std::vector<int>{LIN_SET_FAN, LIN_SET_FAN_CPU}));
  EXPECT_EQ(w->amp.fanPercentSent, 0);
  EXPECT_EQ(wireText(LIN_SET_FAN_CPU), "FN1070;");
  EXPECT_EQ(newErr(), "--->1 VENTOLA: 0 (30.00°C)\n--->2 VENTOLA CPU: 70 (81.00°C)\n");
  struct Step {
    float cpu;
    std::vector<int> queued;
    int sent;
  } steps[] = {
      {81.0f, NONE, 70},
      // Cooler, but not yet isteresi2 below the threshold.
      {79.5f, NONE, 70},
      {79.0f, NONE, 70},
      {78.9f, {LIN_SET_FAN_CPU}, 0},
      {79.9f, NONE, 0},
      {80.0f, {LIN_SET_FAN_CPU}, 70},
  };
  for (const Step& s : steps) {
    w->sys.cpuTemp = s.cpu;
    EXPECT_EQ(fanAt(30.0f), s.queued) << s.cpu;
    EXPECT_EQ(w->amp.cpuFanSent, s.sent) << s.cpu;
  }
  // The graphics processor counts as well.
  w->sys.cpuTemp = 40.0f;
  w->sys.cpuTemp2 = 85.0f;
  EXPECT_EQ(fanAt(30.0f), NONE);
  // Once the amplifier fan runs the CPU fan is left alone.
  EXPECT_EQ(fanAt(50.0f), FAN);
  w->sys.cpuTemp2 = 20.0f;
  EXPECT_EQ(fanAt(50.0f), NONE);
  EXPECT_EQ(w->amp.cpuFanSent, 70);
}

TEST_F(Thermal, SensorWarningAlarmAndLatchedError) {
  w->amp.maxTemperature = 70.0f;
  w->amp.isteresi1 = 3;
  w->amp.enableLogTemp = 0;
  newErr();
  sensor(60.0f);
  EXPECT_EQ(active(), NONE);
  sensor(68.0f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP1_WARN});
  EXPECT_EQ(newErr(), "Add: N: 1 err:23\n -->set protezione 0x1\n!!!! WARNING: Quasi in Temperatura!! (2)\n");
  EXPECT_EQ(ring(), NONE);

  sensor(71.0f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP1_ALARM});
  EXPECT_EQ(ring(), (std::vector<int>{LIN_PROTECT_ON, LIN_SET_ATTENUATOR_MAX, LIN_AMP_BYPASS_OFF}));
  EXPECT_NE(newErr().find("!!!!  TEMP ALLARM: 71.00 (2)\n"), std::string::npos);
  // Still too hot: nothing more.
  sensor(75.0f);
  EXPECT_EQ(ring().size(), 3u);
  drain();

  // Within the band below the limit the alarm stays.
  sensor(69.0f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP1_ALARM});
  sensor(66.0f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP1_LATCHED});
  EXPECT_EQ(ring(), std::vector<int>{LIN_AMP_BYPASS_ON});
  EXPECT_NE(newErr().find("!!!! END TEMPERATURE ERROR (2)\n"), std::string::npos);
  drain();
  // The latched code stays; warmer again gives the warning beside it.
  sensor(40.0f);
  sensor(68.0f);
  EXPECT_EQ(active(), (std::vector<int>{ERR_TEMP1_LATCHED, ERR_TEMP1_WARN}));
  sensor(66.5f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP1_LATCHED});
  EXPECT_NE(newErr().find("!!!! WARNING: Warning Temperatura Rientrato!! (2)\n"), std::string::npos);
  // A new alarm takes the latched code away.
  sensor(70.5f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP1_ALARM});
}

TEST_F(Thermal, TheHeatSinkHasItsOwnCodesAndSensorFaultsAreReadAsTheyFall) {
  w->amp.maxTemperature2 = 80.0f;
  w->amp.isteresi1 = 3;
  auto sink = [&](float t) {
    GestTemperatureFunction(w, ERR_TEMP2_ALARM, ERR_TEMP2_LATCHED, ERR_TEMP2_WARN, t, w->amp.maxTemperature2.load());
  };
  sink(78.0f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP2_WARN});
  // A shorted sensor reads 101 and raises the alarm; an open one (-10) clears it.
  sink(101.0f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP2_ALARM});
  sink(-10.0f);
  EXPECT_EQ(active(), std::vector<int>{ERR_TEMP2_LATCHED});
  // While the controller has not acknowledged the start-up clear nothing is supervised.
  VerifyWarningTemporaneiDopoResetBias(w);
  drain();
  w->alarms.startupMute = 1;
  sink(101.0f);
  EXPECT_EQ(active(), NONE);
  EXPECT_EQ(ring(), NONE);
}

TEST_F(Thermal, TheAlarmWritesItsRecordAndStopsThePeriodicLog) {
  w->amp.enableLogTemp = 1;
  w->amp.logTempRunning = 1;
  sensor(72.0f);
  EXPECT_EQ(w->amp.logTempRunning, 0);
  std::vector<std::string> lines = root.lines("opt/set/LOGtemp.txt");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
  EXPECT_NE(lines[1].find(" -> protezione attiva"), std::string::npos) << lines[1];
}

TEST_F(Thermal, LogRecordsTheirFormatAndTheRemounts) {
  AmpState& a = w->amp;
  a.tempPA = 45.25f;
  a.tempSink = 7.5f;
  a.powerFwd = 55.55f;
  a.swr = 1.5f;
  a.currentRaw = 2048.0f;
  a.ampModel = '0';
  w->ui.tinyVamp = 200;
  a.statusFlags[1] = 0x09;
  LogTempFunction(w, 0);
  a.statusFlags[1] = 0x08;
  LogTempFunction(w, 1);
  std::vector<std::string> lines = root.lines("opt/set/LOGtemp.txt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
  // 200 x 3.3 x 118 / 255 / 18 = 16.97 V; 2048 / 4096 x 14.05 = 7.0 A.
  std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d , 1,45\.2,07\.5,55\.5W,1\.50,17\.0V,07\.0A)");
  EXPECT_TRUE(std::regex_match(lines[1], record)) << lines[1];
  EXPECT_TRUE(lines[2].find(" , 0,") != std::string::npos && lines[2].ends_with("07.0A -> protezione attiva"))
      << lines[2];
  // Each record between a writable and a read-only remount.
  std::vector<std::string> mounts = root.lines("var/log/commands.log");
  EXPECT_EQ(mounts,
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set",
                                      "mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"}));
  EXPECT_EQ(root.configMountState(), "ro");

  LogTempFunction(w, -1);
  EXPECT_FALSE(root.exists("opt/set/LOGtemp.txt"));
  // Deleting what is not there is no failure; the next record starts a fresh file.
  LogTempFunction(w, -1);
  LogTempFunction(w, 0);
  EXPECT_EQ(root.lines("opt/set/LOGtemp.txt").size(), 2u);
  EXPECT_EQ(sys().find("can't"), std::string::npos) << sys();
}

TEST_F(Thermal, LogFailuresAreLoggedAndNeverLeaveTheSettingsWritable) {
  root.failCommand("mount");
  newErr();
  LogTempFunction(w, 0);
  EXPECT_FALSE(root.exists("opt/set/LOGtemp.txt"));
  EXPECT_NE(sys().find("can't mount rw /opt/set/ error 1"), std::string::npos) << sys();
  EXPECT_NE(newErr().find("can't mount rw /opt/set/ error 1\n"), std::string::npos);
  root.unfailCommand("mount");

  // The log's place is taken by a folder: the append fails, the directory
  // still goes back to read-only.
  ASSERT_EQ(mkdir(root.path("opt/set/LOGtemp.txt").c_str(), 0755), 0);
  LogTempFunction(w, 0);
  EXPECT_NE(sys().find("can't open /opt/set/LOGtemp.txt for appending: not a file but a directory"),
            std::string::npos)
      << sys();
  EXPECT_EQ(root.configMountState(), "ro");

  // A FIFO without a reader: refused at once (a plain append would wait for
  // a reader for ever, and hold the thermal control with it).
  ASSERT_EQ(rmdir(root.path("opt/set/LOGtemp.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(root.path("opt/set/LOGtemp.txt").c_str(), 0644), 0);
  alarm(60);
  LogTempFunction(w, 0);
  alarm(0);
  EXPECT_NE(sys().find("can't open /opt/set/LOGtemp.txt for appending: not a file but a FIFO"), std::string::npos)
      << sys();
  EXPECT_EQ(root.configMountState(), "ro");
}

TEST_F(Thermal, TwoThreadsAppendWholeRecords) {
  constexpr int PER_THREAD = 20;
  auto writer = [&] {
    for (int i = 0; i < PER_THREAD; i++) LogTempFunction(w, 0);
  };
  std::thread a(writer), b(writer);
  a.join();
  b.join();
  std::vector<std::string> lines = root.lines("opt/set/LOGtemp.txt");
  ASSERT_EQ(lines.size(), 1u + 2 * PER_THREAD);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
  std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d , 0,.*A)");
  for (size_t i = 1; i < lines.size(); i++) EXPECT_TRUE(std::regex_match(lines[i], record)) << lines[i];
  EXPECT_EQ(root.configMountState(), "ro");
}

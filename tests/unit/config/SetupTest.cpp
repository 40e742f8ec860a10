/*
 * Checks the settings file from reading to saving: defaults for a new unit, conversion between
 * file text and live values, the passphrase, and what happens when the file or the mount is
 * unusable. Most cases follow one path: readFrom writes a setup.txt, readSetup fills Works and a
 * few globals, and writeSetup or SetupFileText turns them back into text for comparison. A new
 * station from makeStation gives fresh memory over the same test root, so what it knows of an
 * earlier save must have come through the file. Saves run between a writable and a read-only
 * remount, and the recorded mount commands show whether that pair was kept.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "StationTest.h"
#include "config/Passphrase.h"
#include "config/SaveFile.h"
#include "config/Setup.h"
#include "platform/Log.h"
#include "state/Globals.h"
#include "state/Works.h"

namespace {

// What a unit that never had a setup.txt writes, after the passphrase line.
const char* DEFAULT_FILE_TAIL =
    "EnableKeyb: 1\nEnableSpi: 0\nEnableTouch: 0\nDelayedTouch: 0\nEnableGPIO: 1\nEnableRead: 0\n"
    "EnableWrite: 0\nEnableCAT: 0\nEnableLinear: 1\nEnableTime: 1\nWebSocket: 1\nPitch: 2500\nQuality: 100\n"
    "AudioIn: hw:1\nInChannels: 2\nAudioCompress: 30000\nAudioOut: hw:1\nServer: 127.0.0.1\nTcpPort: 6666\n"
    "CatPort: /dev/RUMOCAT\nSerPort: /dev/RUMOSER\nLinPort: /dev/ttyAMA0\nNumAntenna: 1\nEnablePwrPeak: 0\n"
    "TempMode: 0\nFreqSensIn: 0\nFreqPeriodTime: 10\nAttenuatorTune: 0\nSWRescAutoTune: 0\nViewTimeStr: 0\n"
    "ViewTemp: 0\nMaxTemperature: 700\nMaxTemperature2: 800\nAutoTuneMaxCicli: 0\nPowerUnits: 0\n"
    "SaveScreenIdx: 0\nAutoTuneMode: 0\nEnableFFT: 0\nDivide: 4\nMaxTempAllowed: 75\nMaxTempAllowed2: 85\n"
    "PSpar1: 1\nPSpar2: 1000\nIsteresi1: 3\nIsteresi2: 1\nPSpar3: 0\nPSpar4: 0\nOffsetPlot: 0\n"
    "RefLevelPlot: 0\nRefPosPlot: 10\nPointDivPlot: 10\nCatSerialPort: /dev/RUMO817\nTUNEenabled: 0\n"
    "NumBanco: 0\nGMpar1: 2\nGMpar2: 100\nPeak_media: 2\nPeak_ValDec: 10\nPeak_TimeDec: 1\nPeak_Time: 3000\n"
    "MAXbank: 3\nBTN_longpress_Time: 5\nEnableDebug: 0\nEnable1600: 1\nEnableLOGTemp: 0\nAudioBuffers: 20\n"
    "AutoTuneTipo: 0\nCPUTempVentola: 80\nCPUPercVentola: 70\nChunkTime: 10.000000\n"
    "BufferingTime: 100.000000\nFANmode: 0\nViewType: 1\nViewTX: 0\n";

// root is shared by the stations a test makes, while w is moved to whichever station is under
// test; both helpers work on the current pair.
class Setup : public StationTest {
 protected:
  // Reads a setup.txt of the given content.
  void readFrom(const std::string& content) {
    root.write("opt/set/setup.txt", content);
    readSetup(w);
  }
  // The line of key in the file as it is now.
  std::string fileLine(const std::string& key) {
    // The match includes the colon and blank, so a search for MaxTemperature does not stop at
    // MaxTemperature2. The first match is returned, or an empty string when the key is absent.
    for (const std::string& l : root.lines("opt/set/setup.txt"))
      if (l.rfind(key + ": ", 0) == 0) return l;
    return "";
  }
};

TEST_F(Setup, NoFileWritesTheDefaultsWithAFreshPassphrase) {
  readSetup(w);
  std::string file = root.read("opt/set/setup.txt");
  auto lines = root.lines("opt/set/setup.txt");
  // One passphrase line and 74 settings. A setting added to the file changes this count and the
  // others like it below.
  ASSERT_EQ(lines.size(), 75u);
  const std::string& first = lines[0];
  ASSERT_EQ(first.rfind("Passphrase: ", 0), 0u);
  // "Passphrase: " is 12 characters long, and the rest of the line is the password.
  std::string pass = first.substr(12);
  ASSERT_EQ(pass.size(), 7u);
  EXPECT_EQ(pass[0], 'A');
  // The cast matters: isalnum is undefined for negative values other than EOF, and a plain char
  // may be negative.
  for (char c : pass) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << pass;
  // The + 1 steps over the line end after the passphrase, the one line that differs from unit to
  // unit.
  EXPECT_EQ(file.substr(first.size() + 1), DEFAULT_FILE_TAIL);
  EXPECT_EQ(w->remote.passphrase.str(), pass);

  // The save is bracketed by the two remounts and leaves the directory read-only.
  auto cmds = root.lines("var/log/commands.log");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], "mount -o remount defaults,rw /opt/set");
  EXPECT_EQ(cmds[1], "mount -v -n -o remount -r /opt/set");
  EXPECT_EQ(root.configMountState(), "ro");

  EXPECT_EQ(root.read("var/log/hfamp.stderr"), "Init Setup! ");
  std::string sys = root.read("var/log/syslog.log");
  EXPECT_NE(sys.find("can't open /opt/set/setup.txt"), std::string::npos);
  // Neither channel ever carries the password; nothing is logged per setting here.
  EXPECT_EQ(sys.find(pass), std::string::npos);
  EXPECT_EQ(sys.find("EnableKeyb: -"), std::string::npos);

  // Two units get different passwords.
  auto other = makeStation();
  ::unlink(root.path("opt/set/setup.txt").c_str());
  // The file was deleted just before, so this second station has to make its own password and
  // cannot read the first one's.
  readSetup(&other->works);
  EXPECT_NE(other->works.remote.passphrase.str(), pass);
}

TEST_F(Setup, DefaultFileReadsBackToTheSameFile) {
  readSetup(w);
  std::string written = root.read("opt/set/setup.txt");
  // The new station has not seen the values saved above, so equal text means that each of them
  // survived the trip through the file.
  auto again = makeStation();
  readSetup(&again->works);
  EXPECT_EQ(SetupFileText(&again->works), written);
}

// One line of setup.txt input with the two things it must lead to: the value in memory and the
// line a save writes for one key.
struct ValueCase {
  const char* file;                  // setup.txt content
  // Some values live in globals and not in Works, such as PeakDecrement and TIME_LONG_PRESS; their
  // checks ignore the argument.
  std::function<bool(Works*)> live;  // the live value it gives
  // May name a line that the input did not contain, to see which default is written for it.
  const char* key;                   // the line written back ...
  const char* written;               // ... and its form
};

TEST_F(Setup, ValuesConvertAndWriteBackInTheirFileForm) {
  // Several values are scaled. MaxTemperature is in tenths, so 150 is 15.0, is raised to 20 and is
  // saved as 200. TcpPort is a signed 16-bit number, so 40000 becomes 40000 - 65536 = -25536 and
  // keeps the same bits. TUNEenabled is saved as its low byte: 384 - 256 = 128.
  const ValueCase cases[] = {
      {"MaxTemperature: 150\n", [](Works* x) { return x->amp.maxTemperature == 20.0f; }, "MaxTemperature",
       "MaxTemperature: 200"},
      {"MaxTemperature: 900\nMaxTempAllowed: 75\n", [](Works* x) { return x->amp.maxTemperature == 75.0f; },
       "MaxTemperature", "MaxTemperature: 750"},
      // The lower bound first: a limit below 20 wins over the 20.
      {"MaxTemperature2: 100\nMaxTempAllowed2: 15\n", [](Works* x) { return x->amp.maxTemperature2 == 15.0f; },
       "MaxTemperature2", "MaxTemperature2: 150"},
      {"MaxTemperature: 653\n", [](Works* x) { return x->amp.maxTemperature == 65.3f; }, "MaxTemperature",
       "MaxTemperature: 653"},
      {"TcpPort: 40000\n", [](Works* x) { return x->remote.tcpPort == -25536 && uint16_t(x->remote.tcpPort) == 40000; },
       "TcpPort", "TcpPort: -25536"},
      {"TcpPort: -25536\n", [](Works* x) { return uint16_t(x->remote.tcpPort) == 40000; }, "TcpPort",
       "TcpPort: -25536"},
      {"OffsetPlot: -15\n", [](Works* x) { return x->display.offsetPlot == -1.5; }, "OffsetPlot", "OffsetPlot: -15"},
      {"SWRescAutoTune: 115\n", [](Works* x) { return x->tuner.swrEscAutoTune == 1.15f; }, "SWRescAutoTune",
       "SWRescAutoTune: 115"},
      {"Peak_ValDec: 25\n", [](Works*) { return PeakDecrement == 2.5; }, "Peak_ValDec", "Peak_ValDec: 25"},
      {"BTN_longpress_Time: 12\n", [](Works*) { return TIME_LONG_PRESS == 1.2; }, "BTN_longpress_Time",
       "BTN_longpress_Time: 12"},
      {"Peak_Time: 1500\nPeak_media: 4\nPeak_TimeDec: 3\n",
       [](Works*) { return TimerPeakSec == 1500 && fattoremedia == 4 && PeakDecrementTime == 3; }, "Peak_Time",
       "Peak_Time: 1500"},
      {"TUNEenabled: 128\n", [](Works* x) { return x->tuner.tuneEnabled == 128; }, "TUNEenabled", "TUNEenabled: 128"},
      {"TUNEenabled: 0\n", [](Works* x) { return x->tuner.tuneEnabled == 0; }, "TUNEenabled", "TUNEenabled: 0"},
      {"TUNEenabled: 384\n", [](Works* x) { return x->tuner.tuneEnabled == 384; }, "TUNEenabled", "TUNEenabled: 128"},
      {"NumAntenna: 3\n", [](Works* x) { return x->amp.antenna == 2; }, "NumAntenna", "NumAntenna: 3"},
      // Outside 1..3 it would index past the antenna tables: antenna 1.
      {"NumAntenna: 0\n", [](Works* x) { return x->amp.antenna == 0; }, "NumAntenna", "NumAntenna: 1"},
      {"AudioCompress: 64000\n",
       [](Works* x) { return x->remote.audioCompress == 64000 && x->remote.audioCompressActive == 64000; },
       "AudioCompress", "AudioCompress: 64000"},
      {"Divide: 8\n", [](Works* x) { return x->trx.statusDivide == 8; }, "Divide", "Divide: 8"},
      // Without a Server line the live copy holds the default address.
      {"Pitch: 2500\n", [](Works* x) { return x->remote.serverAddr.str() == "127.0.0.1"; }, "Server",
       "Server: 127.0.0.1"},
      {"Server: 10.0.0.7\n", [](Works* x) { return x->remote.serverAddr.str() == "10.0.0.7"; }, "Server",
       "Server: 10.0.0.7"},
      {"ChunkTime: 20.000000\nBufferingTime: 100.000000\n",
       [](Works* x) {
         // A chunk of 20 ms at 48 frames per ms is 960 frames, and 100 ms of buffering divided by
         // 20 ms gives 5 chunks.
         return x->remote.chunkSamples == 960 && x->remote.chunkSamplesCapture == 960 && x->remote.bufferChunks == 5;
       },
       "ChunkTime", "ChunkTime: 20.000000"},
      // No chunk length: the buffer count is left alone rather than divided by zero.
      {"ChunkTime: 0\nBufferingTime: 100\n", [](Works* x) { return x->remote.bufferChunks == 10; }, "BufferingTime",
       "BufferingTime: 100.000000"},
      // Without the lines the audio is as if the defaults' lines were there:
      // 10 ms chunks of 480 frames, 10 of them buffered.
      {"Pitch: 2500\n",
       [](Works* x) {
         // The default 10 ms chunk is 480 frames, and 100 / 10 gives 10 chunks. These have to be
         // set even though neither line is in the file.
         return x->remote.chunkSamples == 480 && x->remote.chunkSamplesCapture == 480 && x->remote.bufferChunks == 10;
       },
       "BufferingTime", "BufferingTime: 100.000000"},
      // A chunk length alone: the default buffering time over it.
      {"ChunkTime: 20.000000\n",
       [](Works* x) { return x->remote.chunkSamples == 960 && x->remote.bufferChunks == 5; }, "BufferingTime",
       "BufferingTime: 100.000000"},
      {"BufferingTime: 40.000000\n", [](Works* x) { return x->remote.chunkSamples == 480 && x->remote.bufferChunks == 4; },
       "ChunkTime", "ChunkTime: 10.000000"},
      {"FANmode: 2\nViewType: 4\nViewTX: 3\n",
       [](Works* x) { return x->amp.FANmode == 2 && x->core.viewType == 4 && x->core.viewTX == 3; }, "ViewTX",
       "ViewTX: 3"},
      // A digit takes the first character; the rest is ignored.
      {"AutoTuneMode: 17\n", [](Works* x) { return x->tuner.autoTuneMode == 1; }, "AutoTuneMode", "AutoTuneMode: 1"},
      // The last of repeated keys wins.
      {"PSpar2: 900\nPSpar2: 950\n", [](Works* x) { return x->amp.psPar2 == 950; }, "PSpar2", "PSpar2: 950"},
      // Values longer than their field are cut to its width.
      {"LinPort: /dev/ttyUSB0123456789\n", [](Works* x) { return std::string(x->setup->LinPort) == "/dev/ttyUSB0"; },
       "LinPort", "LinPort: /dev/ttyUSB0"},
      {"FreqPeriodTime: 123456\n", [](Works* x) { return x->amp.freqPeriodTime == 1234; }, "FreqPeriodTime",
       "FreqPeriodTime: 1234"},
      {"GMpar1: abc\n", [](Works* x) { return x->amp.gmPar1 == 0; }, "GMpar1", "GMpar1: 0"},
      // A one-character setting with no value keeps its default; no NUL reaches the file.
      {"EnableGPIO: \n", [](Works* x) { return x->setup->EnableGPIO == '1'; }, "EnableGPIO", "EnableGPIO: 1"},
      {"TempMode: 1\nTempMode: \n", [](Works* x) { return x->amp.tempMode == 1; }, "TempMode", "TempMode: 1"},
  };
  for (const ValueCase& c : cases) {
    // Defaults must come from a fresh station; with a shared one, a value from an earlier case
    // could pass for a default.
    auto st = makeStation();
    w = &st->works;
    readFrom(c.file);
    EXPECT_TRUE(c.live(w)) << c.file;
    // The live value is checked before the save, and the written form after it, so a failure shows
    // which direction of the conversion broke.
    ASSERT_EQ(writeSetup(w), 0);
    EXPECT_EQ(fileLine(c.key), c.written) << c.file;
    // A save writes the full set of lines, however few the input had and even where it repeated a
    // key.
    EXPECT_EQ(root.lines("opt/set/setup.txt").size(), 75u);
  }
}

TEST_F(Setup, SpectrumSourceFollowsEnableFftAndIsForcedByEnable1600) {
  // Lines act in file order. EnableFFT sets the source to its own value and a later Enable1600
  // line sets it to '1', even when that line says 0; with the order reversed, EnableFFT has the
  // last word.
  struct {
    const char* file;
    char source;
  } cases[] = {{"EnableFFT: 0\nEnable1600: 1\n", '1'},
               {"EnableFFT: 0\n", '0'},
               {"EnableFFT: 0\nEnable1600: 0\n", '1'},
               {"Enable1600: 1\nEnableFFT: 0\n", '0'},
               // The line forces it whatever its value, an empty one too.
               {"EnableFFT: 0\nEnable1600: \n", '1'}};
  for (auto& c : cases) {
    auto st = makeStation();
    w = &st->works;
    readFrom(c.file);
    EXPECT_EQ(w->setup->spectrumSource.load(), c.source) << c.file;
  }
}

TEST_F(Setup, LinesThatDoNotStartWithKeyColonBlankChangeNothing) {
  // Each line misses the form in one way: a leading blank, lower case, no blank after the colon,
  // no colon, a comment sign. All of them say 0, so any that was accepted would change the default
  // of '1'.
  readFrom(" EnableKeyb: 0\nenablekeyb: 0\nEnableKeyb:0\nEnableKeyb 0\n#EnableKeyb: 0\n");
  EXPECT_EQ(w->setup->EnableKeyb.load(), '1');
}

TEST_F(Setup, CrLfReadsLikeLf) {
  const char* lf = "Passphrase: Abc1234\nLinPort: /dev/ttyS1\nMaxTemperature: 650\nTcpPort: 7000\nNumAntenna: 2\n";
  std::string crlf;
  // Builds the same text with a CR before each LF, so the two inputs differ in nothing but their
  // line ends.
  for (const char* p = lf; *p; p++) {
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  readFrom(lf);
  std::string fromLf = SetupFileText(w);
  auto st = makeStation();
  w = &st->works;
  readFrom(crlf);
  // Comparing the full file text covers the settings that the input did not name as well.
  EXPECT_EQ(SetupFileText(w), fromLf);
  EXPECT_EQ(w->remote.passphrase.str(), "Abc1234");
  EXPECT_EQ(std::string(w->setup->LinPort), "/dev/ttyS1");
}

TEST_F(Setup, DebugLevelTwoNeverPersists) {
  readFrom("EnableDebug: 1\n");
  EXPECT_EQ(w->ui.enableDebug, 1);
  // Level 2 is set at run time. The save writes 0 for it, neither 2 nor the 1 that was loaded from
  // the file.
  w->ui.enableDebug = 2;
  ASSERT_EQ(writeSetup(w), 0);
  EXPECT_EQ(fileLine("EnableDebug"), "EnableDebug: 0");
}

TEST_F(Setup, GarbageBinaryAndOverlongLinesLeaveDefaultsForWhatIsUnusable) {
  std::string junk = "\x01\x02\xff\xfe garbage\n";
  // 200 digits make the line too long. It is dropped and not cut to the field's width, so Pitch
  // stays at 2500, and the Quality line after it must still be read.
  junk += std::string("Pitch: ") + std::string(200, '9') + "\n";  // discarded whole
  junk += std::string("Quality: 77\n");
  // The length is given because the text starts with NUL bytes, where a plain C string would end:
  // 3 NULs, 13 characters and the line end make 17. The line does not begin with its key, so
  // EnableTime keeps '1'.
  junk += std::string("\0\0\0EnableTime: 0\n", 17);
  junk += "MaxTemperature: \n:::\n\n\n";
  // A last line of 5000 characters with no line end: the reader has to stop at the end of the file
  // without finding one.
  junk += std::string(5000, 'z');
  readFrom(junk);
  EXPECT_EQ(std::string(w->setup->Pitch), "2500");
  EXPECT_EQ(std::string(w->setup->Quality), "77");
  EXPECT_EQ(w->setup->EnableTime.load(), '1');
  // An empty number is 0, raised to the 20 °C floor.
  EXPECT_EQ(w->amp.maxTemperature, 20.0f);
  EXPECT_EQ(w->setup->terminator, 0);
}

TEST_F(Setup, EverySettingButThePassphraseIsLoggedInItsFileForm) {
  readFrom("Passphrase: TopSecret9\nMaxTemperature: 650\nOffsetPlot: -15\n");
  auto sys = root.lines("var/log/syslog.log");
  std::vector<std::string> settingLines;
  // A logged setting looks like "Key: -value-", so ": -" inside and '-' at the end pick these
  // lines out from the other messages.
  for (const auto& l : sys)
    if (l.find(": -") != std::string::npos && l.back() == '-') settingLines.push_back(l);
  // The 75 lines of the file less the passphrase. Only two other settings were in the input, so
  // the defaults are logged as well.
  EXPECT_EQ(settingLines.size(), 74u);
  std::string all = root.read("var/log/syslog.log") + root.read("var/log/hfamp.stderr");
  EXPECT_NE(all.find("info MaxTemperature: -650-"), std::string::npos);
  // The two dashes are the opening mark and the minus sign of -15.
  EXPECT_NE(all.find("info OffsetPlot: --15-"), std::string::npos);
  EXPECT_NE(all.find("info ChunkTime: -10.000000-"), std::string::npos);
  // Both channels are searched for the value and then for the key, since a line with the key alone
  // would already be one too many.
  EXPECT_EQ(all.find("TopSecret9"), std::string::npos);
  EXPECT_EQ(all.find("Passphrase"), std::string::npos);
}

TEST_F(Setup, PassphraseKeepsAtMostWhatOneLineHolds) {
  // With the 12 characters of "Passphrase: " this makes a line of 99 characters before its end;
  // nothing of it may be cut off.
  std::string pass(87, 'p');
  readFrom("Passphrase: " + pass + "\n");
  EXPECT_EQ(w->remote.passphrase.str(), pass);
  // An empty passphrase stays empty: no client can log in.
  auto st = makeStation();
  w = &st->works;
  readFrom("Passphrase: \n");
  EXPECT_EQ(w->remote.passphrase.str(), "");
  // Saving must not put a new password in place of the empty one, or remote access would be
  // switched on without anyone asking for it.
  ASSERT_EQ(writeSetup(w), 0);
  EXPECT_EQ(root.lines("opt/set/setup.txt")[0], "Passphrase: ");
}

TEST_F(Setup, FailedRemountLeavesTheOldFileByteForByte) {
  // The last line is no setting and ends in CR LF. A save would drop it and write the full 75
  // lines, so any rewrite would show in the comparison.
  std::string old = "Passphrase: Keep123\nEnableKeyb: 0\nodd line\r\n";
  root.write("opt/set/setup.txt", old);
  readSetup(w);
  root.failCommand("mount");
  // Changes a live value so that there is something to save; it must not reach the file.
  w->amp.psPar1 = 42;
  EXPECT_EQ(writeSetup(w), -1);
  EXPECT_EQ(root.read("opt/set/setup.txt"), old);
  EXPECT_NE(root.read("var/log/syslog.log").find("error can't mount rw /opt/set/ error 1"), std::string::npos);
  // Only the failed writable remount was tried.
  auto cmds = root.lines("var/log/commands.log");
  // Reading an existing file runs no mount, so the one command belongs to the save. After a failed
  // writable remount the read-only one is not attempted.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0], "mount -o remount defaults,rw /opt/set");
}

TEST_F(Setup, FailedReadOnlyRemountIsLoggedAfterTheSave) {
  readSetup(w);
  // The stand-in fails every call from now on; make only the second one
  // matter by remounting rw by hand first.
  root.failCommand("mount", 5);
  // Counts the runs of the body. It has to stay 0, because nothing may be written when the
  // writable remount has failed.
  int calls = 0;
  int rc = withWritable(
      CONFIG_DIR_REMOUNT, [&] { return ++calls; }, false);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(calls, 0);
  root.unfailCommand("mount");
  // This time the writable remount works, and the body itself makes mount fail, so the error hits
  // the read-only remount alone.
  rc = withWritable(
      CONFIG_DIR_REMOUNT,
      [&] {
        root.failCommand("mount", 5);
        return 7;
      },
      false);
  // The body's own result comes back: a failed return to read-only is logged but does not turn a
  // finished save into an error.
  EXPECT_EQ(rc, 7);
  EXPECT_NE(root.read("var/log/syslog.log").find("error can't mount ro /opt/set/ error 5"), std::string::npos);
}

namespace {
int modeOf(const TestRoot& root, const std::string& rel) {
  // lstat reports on a link itself and not on its target. The mask drops the file type and keeps
  // the permission bits; -1 stands for an entry that does not exist.
  struct stat st {};
  return lstat(root.path(rel).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
}  // namespace

TEST_F(Setup, TheFilesThatHoldASecretAreNeverReadableByOthers) {
  // A secret is recognised by its name at the top of /opt/set, with any suffix after it, so copies
  // put aside are covered. The same name in a subdirectory or another directory does not count.
  struct {
    const char* path;
    bool secret;
  } kinds[] = {
      {"/opt/set/setup.txt", true},          {"/opt/set/setup.txt.bad2", true},     {"/opt/set/remote.key", true},
      {"/opt/set/remote.key.broken.3", true}, {"/opt/set/remote.crt", false},        {"/opt/set/filter.txt", false},
      {"/opt/set/old/setup.txt", false},     {"/etc/network/setup.txt", false},
  };
  for (const auto& k : kinds) EXPECT_EQ(isSecretFile(k.path), k.secret) << k.path;

  // A fresh unit's file, and every save after it.
  readSetup(w);
  EXPECT_EQ(modeOf(root, "opt/set/setup.txt"), 0600);
  ASSERT_EQ(writeSetup(w), 0);
  EXPECT_EQ(modeOf(root, "opt/set/setup.txt"), 0600);
  ASSERT_EQ(saveConfigFile("/opt/set/filter.txt", "x\n"), 0);
  EXPECT_EQ(modeOf(root, "opt/set/filter.txt"), 0644) << "other files stay readable";

  // Found wider at start: narrowed inside one remount bracket, each logged.
  struct {
    // Covers the settings, the key and their copies at several wide modes. The last entry is
    // already narrower than 0600 and must stay 0400, since the guard only takes rights away.
    const char* rel;
    int mode, want;
  } found[] = {
      {"opt/set/setup.txt", 0644, 0600},         {"opt/set/setup.txt.bad", 0666, 0600},
      {"opt/set/remote.key", 0640, 0600},        {"opt/set/remote.key.broken", 0604, 0600},
      {"opt/set/remote.crt", 0644, 0644},        {"opt/set/config.txt", 0644, 0644},
      {"opt/set/remote.key.broken.2", 0400, 0400},
  };
  for (const auto& f : found) {
    root.write(f.rel, "x");
    // The mode is set explicitly, because the mode of a newly written file depends on the umask.
    ASSERT_EQ(chmod(root.path(f.rel).c_str(), static_cast<mode_t>(f.mode)), 0);
  }
  // A link named like a secret is not followed: what it leads to is not ours.
  root.write("var/elsewhere.txt", "x");
  ASSERT_EQ(chmod(root.path("var/elsewhere.txt").c_str(), 0644), 0);
  ASSERT_EQ(symlink(root.path("var/elsewhere.txt").c_str(), root.path("opt/set/setup.txt.link").c_str()), 0);
  // Drops the commands of the saves above, so the list checked below belongs to the guard alone.
  unlink(root.path("var/log/commands.log").c_str());
  GuardSecretFiles();
  for (const auto& f : found) EXPECT_EQ(modeOf(root, f.rel), f.want) << f.rel;
  EXPECT_EQ(modeOf(root, "var/elsewhere.txt"), 0644);
  EXPECT_NE(sys().find("/opt/set/setup.txt was readable by others (mode 0644): now 0600"), std::string::npos) << sys();
  EXPECT_NE(sys().find("/opt/set/remote.key was readable by others (mode 0640): now 0600"), std::string::npos);
  // Four files are narrowed, yet there is one pair of remounts: the directory is opened once for
  // all of them.
  EXPECT_EQ(root.lines("var/log/commands.log"),
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"}));
  EXPECT_EQ(root.configMountState(), "ro");
  // Nothing left to narrow: nothing is remounted.
  unlink(root.path("var/log/commands.log").c_str());
  GuardSecretFiles();
  EXPECT_TRUE(root.lines("var/log/commands.log").empty());
}

TEST_F(Setup, UnwritableDirectoryIsLoggedAndNothingIsLeftBehind) {
  // The directory does not exist, so the remount succeeds and the write fails. The save must
  // return -1 and still put the mount back to read-only.
  ASSERT_EQ(saveConfigFile("/opt/missing/setup.txt", "x"), -1);
  EXPECT_NE(root.read("var/log/syslog.log").find("error can't write /opt/missing/setup.txt"), std::string::npos);
  EXPECT_EQ(root.configMountState(), "ro");
}

TEST_F(Setup, VerifyTemperatureClampsBothSetPoints) {
  // The floor of 20 is applied first and the allowed maximum second. So 10 becomes 20, 90 becomes
  // 75, and with a maximum of 15 a value of 50 ends at 15, below the floor.
  struct {
    float t1, t2;
    int allowed1, allowed2;
    float want1, want2;
  } cases[] = {{70, 80, 75, 85, 70, 80}, {10, 5, 75, 85, 20, 20}, {90, 99, 75, 85, 75, 85}, {50, 50, 15, 10, 15, 10}};
  for (auto& c : cases) {
    w->amp.maxTemperature = c.t1;
    w->amp.maxTemperature2 = c.t2;
    w->amp.maxTempAllowed = c.allowed1;
    w->amp.maxTempAllowed2 = c.allowed2;
    VerifyTemperature(w);
    EXPECT_EQ(w->amp.maxTemperature, c.want1);
    EXPECT_EQ(w->amp.maxTemperature2, c.want2);
  }
}

}  // namespace

namespace {

// Takes the place of the random source and reports failure, without touching the buffer it is
// given.
bool failingRandom(unsigned char*) { return false; }

}  // namespace

TEST_F(Setup, AFileHoldingNoSettingIsKeptAsideAndTheUnitStartsFresh) {
  std::string garbage(10 * 1024 * 1024, 'g');
  // Line ends at every 97th byte make it a file of ordinary short lines, so the size is the reason
  // for refusing it and not one endless line.
  for (size_t i = 0; i < garbage.size(); i += 97) garbage[i] = '\n';
  struct Case {
    const char* what;
    std::string content;  // written as setup.txt; "<dir>" makes a directory
    const char* why;
  } cases[] = {
      {"empty", "", "holds no setting"},
      {"binary", std::string("\x7f" "ELF\0\0\x01\x02\xff\xfe\n\0\0\0", 14), "holds no setting"},
      // Far beyond what a settings file holds: refused unread.
      {"10 MB of garbage", garbage, "is too large (10485760 bytes)"},
      {"a directory", "<dir>", "is not a file but a directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto st = makeStation();
    w = &st->works;
    // The root is shared, so the copies of earlier rounds are still there and each new one takes
    // the next free name: .bad, then .bad1, .bad2 and .bad3.
    std::string aside = n == 0 ? "opt/set/setup.txt.bad" : "opt/set/setup.txt.bad" + std::to_string(n);
    // Takes away the defaults written in the previous round, which would otherwise be in the way
    // of mkdir.
    unlink(root.path("opt/set/setup.txt").c_str());
    if (c.content == "<dir>") {
      ASSERT_EQ(mkdir(root.path("opt/set/setup.txt").c_str(), 0755), 0);
      // A file inside makes it possible to check that the directory was moved with its content.
      root.write("opt/set/setup.txt/inside", "kept");
    } else {
      root.write("opt/set/setup.txt", c.content);
    }
    readSetup(w);
    // substr(8) cuts off "opt/set/", which is 8 characters long, since the message gives the
    // directory separately.
    std::string line = std::string("/opt/set/setup.txt ") + c.why + ": kept as /opt/set/" + aside.substr(8) +
                       ", the defaults are used";
    EXPECT_NE(sys().find(line), std::string::npos) << c.what << "\n" << sys();
    // Nothing the operator had is lost: the old file (or folder) is aside, whole.
    if (c.content == "<dir>")
      EXPECT_EQ(root.read(aside + "/inside"), "kept") << c.what;
    else
      EXPECT_EQ(root.read(aside), c.content) << c.what;
    // And the unit starts as a new one: the defaults, written, with a fresh password.
    auto lines = root.lines("opt/set/setup.txt");
    ASSERT_EQ(lines.size(), 75u) << c.what;
    // The password in memory has to be the one in the file, or the unit would accept another one
    // after its next start.
    std::string pass = w->remote.passphrase.str();
    EXPECT_EQ(pass.size(), 7u) << c.what;
    EXPECT_EQ(lines[0], "Passphrase: " + pass) << c.what;
    EXPECT_EQ(w->remote.passphraseMissing, 0) << c.what;
    EXPECT_EQ(root.configMountState(), "ro") << c.what;
    n++;
  }
}

TEST_F(Setup, AFileThatCannotBeReadIsLeftAloneAndTheDefaultsRunInMemory) {
  // A link that loops: the file is there, but every open fails (ELOOP),
  // as a permission or I/O error would.
  ASSERT_EQ(symlink("setup.txt", root.path("opt/set/setup.txt").c_str()), 0);
  // Taken before the read, so the comparison below shows that no mount command was run, and so no
  // save was tried.
  size_t commands = root.lines("var/log/commands.log").size();
  readSetup(w);
  EXPECT_NE(sys().find("can't read /opt/set/setup.txt: Too many levels of symbolic links; the defaults are used, "
                       "the file is left alone"),
            std::string::npos)
      << sys();
  EXPECT_EQ(root.lines("var/log/commands.log").size(), commands) << "no remount, nothing written";
  char target[64] = {};
  // readlink adds no terminating NUL. Reading at most 63 bytes into the zeroed array of 64 leaves
  // room for one, so the result can be compared as a string.
  ASSERT_GT(readlink(root.path("opt/set/setup.txt").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "setup.txt");
  EXPECT_EQ(w->setup->EnableKeyb.load(), '1');
  EXPECT_EQ(w->amp.maxTemperature, 70.0f);
  // Remote access is not left open to an empty password meanwhile.
  EXPECT_EQ(w->remote.passphrase.str().size(), 7u);
}

TEST_F(Setup, ReadSaveReadGivesTheSameFile) {
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"a value ending in CR", "Passphrase: Abc1234\nLinPort: /dev/ttyS1\r\r\nServer: 10.0.0.2\r\n"},
      {"two CRs", "Passphrase: Abc1234\nPitch: 25\r\r\r\n"},
      {"SWR stop at 2.10", "Passphrase: Abc1234\nSWRescAutoTune: 210\n"},
      {"scaled values", "Passphrase: Abc1234\nMaxTemperature: 553\nOffsetPlot: -37\nPeak_ValDec: 13\n"
                        "BTN_longpress_Time: 7\nSWRescAutoTune: 133\n"},
  };
  // The first save fixes the reference text. From then on, reading and saving must change nothing.
  for (const Case& c : cases) {
    auto st = makeStation();
    w = &st->works;
    readFrom(c.file);
    ASSERT_EQ(writeSetup(w), 0);
    std::string first = root.read("opt/set/setup.txt");
    // Several rounds catch slow drift. 2.10f is slightly below 2.1, so a conversion that cut off
    // the fraction could write 210, then 209, then 208.
    for (int round = 0; round < 3; round++) {
      auto again = makeStation();
      w = &again->works;
      readSetup(w);
      ASSERT_EQ(writeSetup(w), 0);
      EXPECT_EQ(root.read("opt/set/setup.txt"), first) << c.what << " round " << round;
    }
  }
  // Goes back to the fixture's own station, since the ones made in the loop no longer exist.
  w = &station->works;
  readFrom("Passphrase: Abc1234\nLinPort: /dev/ttyS1\r\r\nSWRescAutoTune: 210\n");
  // Of "\r\r\n", the LF and one CR are the line end; the other CR belongs to the value.
  EXPECT_EQ(std::string(w->setup->LinPort), "/dev/ttyS1\r") << "one line end stripped, once";
  EXPECT_EQ(fileLine("SWRescAutoTune"), "SWRescAutoTune: 210");
  EXPECT_FLOAT_EQ(w->tuner.swrEscAutoTune, 2.10f);
}

TEST_F(Setup, WithoutARandomSourceRemoteAccessStaysOff) {
  // The setter returns the previous source, which is put back straight after the read, so neither
  // the rest of this test nor a later one runs without random numbers.
  RandomSource old = SetRandomSource(failingRandom);
  readSetup(w);
  SetRandomSource(old);
  EXPECT_EQ(w->remote.passphrase.str(), "") << "never a guessable password";
  EXPECT_EQ(w->remote.passphraseMissing, 1);
  EXPECT_NE(sys().find("no random source for a remote password: remote access stays off until one is set"),
            std::string::npos);
  // The file is still written, with an empty passphrase line, so the other settings are in place
  // for the next start.
  EXPECT_EQ(root.lines("opt/set/setup.txt")[0], "Passphrase: ");
  // The next start finds no password in the file and keeps remote access off.
  auto again = makeStation();
  w = &again->works;
  // The random source works again by now, but a settings file that exists with an empty password
  // is not given a new one by a restart.
  readSetup(w);
  EXPECT_EQ(w->remote.passphraseMissing, 1);
  EXPECT_NE(sys().find("/opt/set/setup.txt holds no remote password"), std::string::npos);
  // A working source gives a fresh one again.
  EXPECT_EQ(NewPassphrase().size(), 7u);
}

TEST_F(Setup, StartUpRemovesTheSaveHelpersLeftoversAndLeavesTheDirectoryReadOnly) {
  // What a power cut in the middle of saves leaves: temporaries, and /opt/set writable.
  for (const char* name : {"setup.txt.tmpAb12Cd", "ventola.txt.tmpXXXXXX"}) root.write(std::string("opt/set/") + name, "half");
  // Near misses that must survive: a leftover ends in .tmp and exactly six more characters, while
  // these have none, two or seven, or no .tmp at all.
  for (const char* name : {"notes.tmp", "x.tmpab", "a.tmpABCDEFG", "setup.txt"}) root.write(std::string("opt/set/") + name, "mine");
  // Marks the directory as mounted writable in the test root, as after a save that never reached
  // its second remount.
  ASSERT_EQ(system(("echo rw >" + root.path("var/bench/optset.state")).c_str()), 0);
  size_t before = root.lines("var/log/commands.log").size();
  TidySaveDirs();
  EXPECT_FALSE(root.exists("opt/set/setup.txt.tmpAb12Cd"));
  EXPECT_FALSE(root.exists("opt/set/ventola.txt.tmpXXXXXX"));
  for (const char* name : {"notes.tmp", "x.tmpab", "a.tmpABCDEFG", "setup.txt"})
    EXPECT_EQ(root.read(std::string("opt/set/") + name), "mine") << name;
  auto log = root.lines("var/log/commands.log");
  // Only the commands added since the count above are compared. The cast gives the signed type
  // that iterator arithmetic works with.
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"}));
  EXPECT_EQ(root.configMountState(), "ro");
  EXPECT_NE(sys().find("stale temporary file /opt/set/setup.txt.tmpAb12Cd removed"), std::string::npos);

  // Nothing left over: only the read-only remount.
  ASSERT_EQ(system(("echo rw >" + root.path("var/bench/optset.state")).c_str()), 0);
  // The state was set to writable again, so the read-only remount has real work here even though
  // there is no file to remove.
  TidySaveDirs();
  EXPECT_EQ(root.lines("var/log/commands.log").back(), "mount -v -n -o remount -r /opt/set");
  EXPECT_EQ(root.configMountState(), "ro");

  // A network save cut short: its temporary beside /etc/network/interfaces
  // goes under the root file system's own remount; the settings stay.
  root.write("etc/network/interfaces.tmpZx81Qw", "address 10.");
  // Not a leftover by its name, though it lies beside one; it must stay untouched.
  root.write("etc/network/interfaces.bak", "mine");
  std::string interfaces = root.read("etc/network/interfaces");
  before = root.lines("var/log/commands.log").size();
  TidySaveDirs();
  EXPECT_FALSE(root.exists("etc/network/interfaces.tmpZx81Qw"));
  EXPECT_EQ(root.read("etc/network/interfaces.bak"), "mine");
  EXPECT_EQ(root.read("etc/network/interfaces"), interfaces);
  EXPECT_NE(sys().find("stale temporary file /etc/network/interfaces.tmpZx81Qw removed"), std::string::npos);
  log = root.lines("var/log/commands.log");
  // The list is complete: /opt/set has nothing to remove and gets just its read-only remount, then
  // / is made writable for the one leftover there. No command sets / back to read-only.
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
            (std::vector<std::string>{"mount -v -n -o remount -r /opt/set", "mount -o remount defaults,rw /"}));
  // With nothing left there, the root file system is not touched.
  TidySaveDirs();
  EXPECT_EQ(root.lines("var/log/commands.log").back(), "mount -v -n -o remount -r /opt/set");

  // Without the writable remount nothing is removed.
  root.write("opt/set/setup.txt.tmpQwErTy", "half");
  // With mount failing, the removal must not be tried at all, so the leftover stays for a later
  // start and the error code 32 appears in the log.
  root.failCommand("mount", 32);
  TidySaveDirs();
  EXPECT_TRUE(root.exists("opt/set/setup.txt.tmpQwErTy"));
  EXPECT_NE(sys().find("can't mount rw /opt/set/ error 32"), std::string::npos);
}

// config.txt, config_offset.txt and info.txt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "StationTest.h"
#include "amp/BandLogic.h"
#include "amp/Measure.h"
#include "config/BandConfig.h"
#include "config/InfoFile.h"
#include "platform/Log.h"
#include "state/Works.h"

// Drives the loaders and writers of the settings folder against a scratch file tree: a test writes
// a file under the root, calls the function, then checks three places, namely the fields of w, the
// file left behind and the logged text. Order matters between the files, because the coefficients
// of a band row are computed from the offsets held in w->amp when ReadConfigFile runs. So a test
// sets or loads the offsets first. The recorded mount commands show whether the folder was made
// writable on the way.
class BandConfigTest : public StationTest {
 protected:
  // Picks the mount calls out of all recorded commands, in the order they ran. rfind with position
  // 0 can match only at the start of the line, so a command that merely mentions mount further on
  // is not counted.
  std::vector<std::string> mounts() const {
    std::vector<std::string> out;
    for (const auto& l : root.lines("var/log/commands.log"))
      if (l.rfind("mount", 0) == 0) out.push_back(l);
    return out;
  }
  // No bounds check: i must be below configCount, so the tests compare the count before they look
  // into a row.
  const ConfigRow& row(int i) const { return w->config.configRows[i]; }
};

// A missing file is the one case in which loading also writes: the defaults are stored in w and
// saved, between one writable and one read-only remount.
TEST_F(BandConfigTest, MissingOffsetsTakeTheDefaultsAndAreWritten) {
  LoadConfigOffsetFile(w);
  EXPECT_EQ(w->amp.kostPwrIn, 150);
  EXPECT_EQ(w->amp.kostForw, 140);
  EXPECT_EQ(w->amp.kostRefl, 100);
  EXPECT_EQ(root.read("opt/set/config_offset.txt"), "KostPWRIN: 150\nKostFORW: 140\nKostREFL: 100\n");
  EXPECT_EQ(mounts(),
            (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"}));
  EXPECT_EQ(root.configMountState(), "ro");
}

// A key counts only at the start of a line and with its colon and space: "KostREFL:5" and "
// KostFORW: 3" are both passed over, while "12 trailing" still gives 12. The base follows the C
// prefixes, so 0x10 is 16 and 010 is octal 8. A line of 5000 characters must not swallow the key
// on the line after it, and 99999999999, too big for an int, ends as 0.
TEST_F(BandConfigTest, OffsetsAreReadByPrefixWithAutomaticBase) {
  struct Case {
    std::string file;
    int in, forw, refl;
  } cases[] = {
      {"KostFORW: 0x10\n", 0, 16, 0},
      {"KostPWRIN: 010\r\nKostREFL: -7\r\n", 8, 0, -7},
      {"garbage\nKostREFL:5\n KostFORW: 3\nKostFORW: 12 trailing\n", 0, 12, 0},
      {std::string(5000, 'K') + "\nKostREFL: 4\n", 0, 0, 4},
      // No usable value at all: every offset 0, as for keys missing (not the missing file's defaults).
      {"KostPWRIN: 99999999999\nKostFORW: abc\n", 0, 0, 0},
      {"", 0, 0, 0},
      {"\x01\x02garbage\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    root.write("opt/set/config_offset.txt", c.file);
    // A value no case expects, so that an expected 0 proves the load stored it and did not just
    // leave the field as it was.
    w->amp.kostPwrIn = w->amp.kostForw = w->amp.kostRefl = 1234;
    LoadConfigOffsetFile(w);
    EXPECT_EQ(w->amp.kostPwrIn, c.in) << c.file.substr(0, 60);
    EXPECT_EQ(w->amp.kostForw, c.forw) << c.file.substr(0, 60);
    EXPECT_EQ(w->amp.kostRefl, c.refl) << c.file.substr(0, 60);
  }
  // The trace carries the parsed number in decimal, 16, and not the text 0x10 from the file.
  EXPECT_NE(err().find("************ KostFORW: 16\n"), std::string::npos);
  EXPECT_NE(err().find("************ KostREFL: -7\n"), std::string::npos);
  EXPECT_TRUE(mounts().empty()) << "reading never remounts";
  EXPECT_NE(sys().find("/opt/set/config_offset.txt holds no offset: 0, 0, 0 used, the file is left alone"),
            std::string::npos);
  EXPECT_EQ(root.read("opt/set/config_offset.txt"), "\x01\x02garbage\n") << "the file stays";
  // Saving writes the three lines back.
  w->amp.kostPwrIn = 1;
  w->amp.kostForw = 2;
  w->amp.kostRefl = 3;
  EXPECT_EQ(writeConfigOffset(w), 0);
  EXPECT_EQ(root.read("opt/set/config_offset.txt"), "KostPWRIN: 1\nKostFORW: 2\nKostREFL: 3\n");
}

TEST_F(BandConfigTest, ABandRowGivesItsCoefficientsFromTheOffsets) {
  w->amp.kostForw = 140;
  w->amp.kostRefl = 100;
  w->amp.kostPwrIn = 150;
  root.write("opt/set/config.txt",
             "; band  fstart fstop aF bF aR bR aI bI k5 PWIN Corrente REFL FWD x0 y0 x1 y1 x2 y2 x3 y3 x4 y4 z\n"
             "1800000 2000000 1000 100 50 60 10 50 -0.007 20 12.5 30 600 1 2 3 4 5 6 7 8 9 10 11\r\n"
             "0x1E8480 0 1000 100\n");
  ReadConfigFile(w);
  ASSERT_EQ(w->config.configCount, 2);
  const ConfigRow& r = row(0);
  EXPECT_EQ(r.fstart, 1800000u);
  EXPECT_EQ(r.fstop, 2000000u);
  // Each coefficient is a / (b + offset) squared. Forward: 1000 / (100 + 140)^2 = 1000 / 57600 =
  // 0.0173611. Reflected: 50 / (60 + 100)^2 = 0.0019531. Input: 10 / (50 + 150)^2 = 0.00025. These
  // are the figures the trace line below prints.
  EXPECT_FLOAT_EQ(r.kF, 1000.0f / (240.0f * 240.0f));
  EXPECT_FLOAT_EQ(r.kR, 50.0f / (160.0f * 160.0f));
  EXPECT_FLOAT_EQ(r.kI, 10.0f / (200.0f * 200.0f));
  EXPECT_FLOAT_EQ(r.k5, -0.007f);
  EXPECT_FLOAT_EQ(r.pwin, 20.0f);
  EXPECT_FLOAT_EQ(r.corrente, 12.5f);
  EXPECT_FLOAT_EQ(r.refl, 30.0f);
  EXPECT_FLOAT_EQ(r.fwd, 600.0f);
  EXPECT_EQ((std::vector<int>(r.x, r.x + 5)), (std::vector<int>{1, 3, 5, 7, 9}));
  EXPECT_EQ((std::vector<int>(r.y, r.y + 5)), (std::vector<int>{2, 4, 6, 8, 10}));
  EXPECT_EQ(r.z, 11);
  // Hexadecimal start; the fields a short row lacks are 0.
  EXPECT_EQ(row(1).fstart, 2000000u);
  // The row ends after bF, so a and b of the reflected meter read as 0 and the coefficient is 0 /
  // (0 + 100)^2 = 0.
  EXPECT_FLOAT_EQ(row(1).kR, 0.0f);
  EXPECT_FLOAT_EQ(row(1).fwd, 0.0f);
  std::string e = err();
  EXPECT_NE(e.find("N row Config File 2 \n"), std::string::npos);
  EXPECT_NE(e.find("->1800000,2000000,0.0173611,0.0019531,0.0002500,-0.0070000 (10.00,50.00) Soglie: PWIN 20.0, "
                   "Corrente: 12.5, REFL: 30.0, FWD: 600.0\n"),
            std::string::npos)
      << e;
}

TEST_F(BandConfigTest, ADivisorOfZeroKeepsThatPlacesDefaultThresholdNeverTheMaximum) {
  // Offsets 0 (a config_offset.txt with no usable key) and rows whose b is
  // 0 or minus the offset: no coefficient for that meter.
  struct Case {
    // Places 0 to 3 of the thresholds belong to input, forward, reflected and current. Roots are
    // cut to whole numbers: sqrt(80000) = 282.8 gives 282 and sqrt(34560) = 185.9 gives 185. The
    // current needs no offset, so 12.5 gives 3644 in both cases.
    int in, forw, refl;
    const char* row;
    int thresholds[4];
    const char* meter;
    int meterType;  // SearchK's: 0 forward, 1 reflected
  } cases[] = {
      // Reflected: b = -100 with the offset 100; the others as usual
      // (sqrt(20 / (10 / 200^2)) = 282, sqrt(600 / (1000 / 240^2)) = 185).
      {150, 140, 100, "1800000 2000000 1000 100 50 -100 10 50 0 20 12.5 30 600", {282, 185, 1500, 3644}, "reflected",
       1},
      // Every offset 0 and every b 0: the three defaults, the current as computed.
      {0, 0, 0, "1800000 2000000 1000 0 50 0 10 0 0 20 12.5 30 600", {4095, 4095, 1500, 3644}, "forward", 0},
  };
  for (const Case& c : cases) {
    w->amp.kostPwrIn = c.in;
    w->amp.kostForw = c.forw;
    w->amp.kostRefl = c.refl;
    // The second row is needed to close the band of the first: the last row only ends the band
    // before it, so with one row 1900000 would lie in no band and SearchK would return 1.0 instead
    // of 0.
    root.write("opt/set/config.txt", std::string(c.row) + "\n2000000 3000000\n");
    ReadConfigFile(w);
    ASSERT_EQ(w->config.configCount, 2);
    EXPECT_NE(sys().find(std::string("/opt/set/config.txt: row at 1800000 Hz: the ") + c.meter +
                         " offset + b is 0, no coefficient: its default threshold is kept"),
              std::string::npos)
        << sys();
    w->core.frequency = 1900000;
    // -1 is no row, so the 0 expected afterwards can only come from this call, also in the second
    // round, where the same row is found again.
    w->amp.thresholdRow = -1;
    SearchCambioSoglie_TS(w);
    EXPECT_EQ(w->amp.thresholdRow, 0) << c.row;
    for (int i = 0; i < 4; i++) EXPECT_EQ(w->amp.bandThresholds[i], c.thresholds[i]) << c.row << " place " << i;
    // And that meter reads 0 W, as it did, never a power that is no number.
    EXPECT_EQ(SearchK(w, c.meterType), 0.0f) << c.row;
  }
}

TEST_F(BandConfigTest, CommentsBlankLinesAndGarbage) {
  struct Case {
    std::string file;
    int rows;
  } cases[] = {
      {"; only\n;comments\n", 0},
      {"\n\n", 2},  // blank lines are rows of zeros
      {"1800000 x 5\n", 1},
      {"abc def\n\r\n", 2},
      {std::string(300, '7') + "\n1800000\n", 1},  // an over-long line is skipped whole
      {std::string(CONFIG_MAX_ROWS + 10, '\n'), CONFIG_MAX_ROWS},
      {"99999999999 1 2\n-5 -5\n", 2},
      {"1800000 2000000 1e40 nan inf -inf 1 2 3\n", 1},
      {"1800000 2000000 nan 5\n", 1},
  };
  // Offsets that keep every divisor from 0: a coefficient that is no
  // number could then only come from the file's own "nan" or "inf".
  w->amp.kostForw = 140;
  w->amp.kostRefl = 100;
  w->amp.kostPwrIn = 150;
  for (const Case& c : cases) {
    root.write("opt/set/config.txt", c.file);
    ReadConfigFile(w);
    ASSERT_EQ(w->config.configCount, c.rows) << c.file.substr(0, 40);
    // Three rows are enough here: the only longer file consists of blank lines, which all read
    // alike.
    for (int i = 0; i < c.rows && i < 3; i++) {
      EXPECT_FALSE(std::isnan(row(i).kF)) << c.file.substr(0, 40);
    }
  }
  // Blank rows are all zeros, whatever the offsets.
  w->amp.kostForw = 0;
  // With the forward offset at 0 and b at 0, computing the coefficient would be 0 / 0, which is no
  // number. The byte comparison below therefore also proves that no division result is stored for
  // a blank row.
  root.write("opt/set/config.txt", "\n");
  ReadConfigFile(w);
  ConfigRow zero{};
  EXPECT_EQ(memcmp(&row(0), &zero, sizeof zero), 0);
  // A start beyond 32 bits is not taken, nor is anything after it.
  root.write("opt/set/config.txt", "99999999999 1 2\n");
  ReadConfigFile(w);
  // 99999999999 exceeds 4294967295, the largest 32-bit value. Reading the row stops there, so
  // fstop stays 0 and does not take the 1 that follows.
  EXPECT_EQ(row(0).fstart, 0u);
  EXPECT_EQ(row(0).fstop, 0u);
}

TEST_F(BandConfigTest, LinesThatAreNoRowAreSaidOnceEscapedAndFullRowsSayNothing) {
  // Exactly 24 fields, the number a complete row has, so this row adds no message of its own to
  // the cases that append it.
  const std::string full =
      "1800000 2000000 1000 100 900 100 800 100 -0.007 20 12.5 30 600 1 2 3 4 5 6 7 8 9 10 11\n";
  // The binary case passes its length, 22, because the text holds a zero byte at which a plain C
  // string would end. Its literal is split after \x7f since the E of ELF would otherwise be read
  // as another hex digit. Three lines hold no row, but only the first is quoted, with its control
  // bytes escaped.
  struct Case {
    std::string file;
    const char* logged;  // nullptr: nothing about config.txt in the log
  } cases[] = {
      {full + "; comment\n\n \t\n", nullptr},
      {std::string("\x7f" "ELF\x01\x00\x1b[0m\n\xff\xfe\ngarbage\n", 22) + full,
       "error /opt/set/config.txt: 3 lines hold no row (the first: \"\\x7fELF\\x01\\x00\\x1b[0m\"), read as rows of "
       "zeros"},
      {"1800000 2000000 1000 100\n" + full + "3500000\n",
       "info /opt/set/config.txt: 2 rows have fewer than 24 fields, the missing ones read as 0"},
  };
  for (const Case& c : cases) {
    // The system log keeps growing over the cases, so only what is added after this point is
    // searched. Otherwise the message of one case could satisfy or spoil the next.
    size_t seen = sys().size();
    root.write("opt/set/config.txt", c.file);
    ReadConfigFile(w);
    std::string logged = sys().substr(seen);
    if (c.logged == nullptr)
      EXPECT_EQ(logged.find("config.txt"), std::string::npos) << logged;
    else
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
}

TEST_F(BandConfigTest, NoConfigFileMeansNoRows) {
  root.write("opt/set/config.txt", "1800000 2000000 1 1\n");
  ReadConfigFile(w);
  // One row must be loaded first: the 0 after the unlink then shows that a missing file drops the
  // old rows and does not leave them in use.
  EXPECT_EQ(w->config.configCount, 1);
  unlink(root.path("opt/set/config.txt").c_str());
  ReadConfigFile(w);
  EXPECT_EQ(w->config.configCount, 0);
  EXPECT_NE(err().find("Config File not FOUND!!"), std::string::npos);
  EXPECT_NE(root.read("var/log/syslog.log").find("can't open /opt/set/config.txt"), std::string::npos);
}

TEST_F(BandConfigTest, InfoFileShowsTheIdentityRead) {
  w->amp.microVersion.set("2.0.1.7");
  // The serial number fills the first 16 bytes, 5 characters and 11 zeros, and the company name
  // starts right after it. In info.txt the zero padding is gone, the control byte 1 becomes a
  // question mark and the blanks after the name are cut.
  std::string page0 = std::string("SN-77") + std::string(11, '\0') + "Firm" + '\x01' + "name  ";
  memcpy(w->amp.eePage0, page0.data(), page0.size());
  memcpy(w->amp.eePage1, "HW-3", 4);
  struct Case {
    uint8_t config, model;
    const char* type;
    const char* power;
  } cases[] = {{'0', '0', "EU", "60W"}, {'1', '1', "USA", "120W"}, {0xFF, 0xFF, "", ""}, {0, 1, "", ""}};
  // Both bytes are compared as characters: '0' and '1' select a text, while the numbers 0 and 1,
  // like 0xFF, leave the entry empty. The lines themselves are still written.
  for (const Case& c : cases) {
    w->amp.eeConfigByte = c.config;
    w->amp.ampModel = c.model;
    ASSERT_EQ(WrInfoFile(w), 0);
    EXPECT_EQ(root.read("opt/set/info.txt"), std::string("SW ver. 01.026\nFW ver. 2.0.1.7\nHW ver. HW-3\n") +
                                                 "Serial Number: SN-77 \nCompany: Firm?name\nTYPE: " + c.type +
                                                 "\nMAXPOWER: " + c.power + "\n");
  }
  EXPECT_EQ(root.configMountState(), "ro");
}

TEST_F(BandConfigTest, AFailedRemountLeavesInfoTxtAlone) {
  root.write("opt/set/info.txt", "old\n");
  root.failCommand("mount", 32);
  // The remount comes before the file is opened for writing, so its failure returns -1 with the
  // old contents whole, and the exit status 32 appears in both logs.
  EXPECT_EQ(WrInfoFile(w), -1);
  EXPECT_EQ(root.read("opt/set/info.txt"), "old\n");
  EXPECT_NE(err().find("can't mount rw /opt/set/ error 32"), std::string::npos);
  EXPECT_NE(root.read("var/log/syslog.log").find("can't mount rw /opt/set/ error 32"), std::string::npos);
}

TEST_F(BandConfigTest, FilesThatCannotBeReadAreLoggedAndLeftAlone) {
  // A link that loops fails every open, as a permission or I/O error would.
  ASSERT_EQ(symlink("config_offset.txt", root.path("opt/set/config_offset.txt").c_str()), 0);
  // A directory in place of config.txt is reported as such and yields no rows.
  ASSERT_EQ(mkdir(root.path("opt/set/config.txt").c_str(), 0755), 0);
  // Zeros first, so the 150, 140 and 100 below must come from the load. Unlike a missing file, an
  // unreadable one gets the defaults in memory only: saving them could overwrite settings that are
  // still there.
  w->amp.kostPwrIn = w->amp.kostForw = w->amp.kostRefl = 0;
  LoadConfigOffsetFile(w);
  ReadConfigFile(w);
  EXPECT_EQ(w->amp.kostPwrIn, 150);
  EXPECT_EQ(w->amp.kostForw, 140);
  EXPECT_EQ(w->amp.kostRefl, 100);
  EXPECT_EQ(w->config.configCount, 0);
  EXPECT_TRUE(mounts().empty()) << "nothing written over them";
  std::string s = sys();
  EXPECT_NE(s.find("can't read /opt/set/config_offset.txt: Too many levels of symbolic links; offsets 150, 140, 100 "
                   "used, the file is left alone"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("can't read /opt/set/config.txt: not a file but a directory; no calibration rows"), std::string::npos) << s;
}

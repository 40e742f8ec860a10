/*
 * Checks how a bank's band table, tune memories and the unit name travel between their text files
 * and the state in Works. A typical test writes a file under the test root or sets live fields,
 * makes one call on the station's w, then compares the copy from GetBandTable, the file written,
 * the queued commands or the log text. Tests that save or search start with InitTabAntenna, so the
 * table holds the eleven default rows. Loading and saving share the interface line and the row
 * order, which is why one test feeds a saved file back in and expects identical text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "StationTest.h"
#include "config/BankFiles.h"
#include "config/Banks.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/Works.h"
#include "tuner/TuneMemory.h"

namespace {

// Holds only the name and edges, because a reset restores just these for rows the file filled; the
// other columns are checked apart in each test.
struct Band {
  const char* name;
  int32_t fstart, fstop;
};
// The order is part of the contract, since tests address rows by index: 20m is row 5 and 6m is row
// 10. Edges are in Hz, so 14000000 is 14 MHz. A change to the program's defaults has to be
// repeated here.
const Band DEFAULTS[BAND_ROWS] = {
    {"160m", 1800000, 2000000},  {"80m", 3500000, 4000000},   {"60m", 5330500, 5450000},   {"40m", 7000000, 7300000},
    {"30m", 10100000, 10150000}, {"20m", 14000000, 14350000}, {"17m", 18068000, 18168000}, {"15m", 21000000, 21450000},
    {"12m", 24890000, 24990000}, {"10m", 28000000, 29700000}, {"6m", 50000000, 54000000},
};

class Banks : public StationTest {
 protected:
  // Loads a band table file of bank 0 with this content; returns the mode.
  int loadText(const std::string& text) {
    // Bank 0 has no _b suffix in its file name, so this path has to agree with what BankFileName
    // gives for bank 0 and kind 3.
    root.write("opt/set/antenna.txt", text);
    return LoadTabConfig(w, 0);
  }
  // The ASSERT on the count leaves this helper but not the calling test, so a wrong count is
  // reported once and the caller's later checks still run.
  void expectDefaultEdges(const BandTableCopy& t) {
    ASSERT_EQ(t.count, BAND_ROWS);
    for (int i = 0; i < BAND_ROWS; i++) {
      EXPECT_STREQ(t.rows[i].name, DEFAULTS[i].name) << i;
      EXPECT_EQ(t.rows[i].fstart, DEFAULTS[i].fstart) << i;
      EXPECT_EQ(t.rows[i].fstop, DEFAULTS[i].fstop) << i;
    }
  }
};

}  // namespace

TEST_F(Banks, WithoutAFileTheDefaultTableAndWorkMode1) {
  // Starts on a real row so that the -1 expected at the end proves the load dropped the current
  // band, whose index may mean nothing in a new table.
  w->core.bandRow = 4;
  EXPECT_EQ(LoadTabConfig(w, 0), 1);
  BandTableCopy t = GetBandTable(w);
  expectDefaultEdges(t);
  // The values besides the edges: not operated, antenna 1, tuner bypassed, no attenuation, zero
  // drive. A row absent from a file must come out like this too.
  for (const BandRow& r : t.rows) {
    EXPECT_EQ(r.operate, 0);
    EXPECT_EQ(r.antenna, 1);
    EXPECT_EQ(r.atuBypass, 1);
    EXPECT_EQ(r.attenuator, 0);
    EXPECT_EQ(r.drive, 0.0f);
  }
  EXPECT_EQ(w->core.bandRow.load(), -1);
  EXPECT_EQ(err(), "");
}

TEST_F(Banks, TheInterfaceLineAndTheRows) {
  // The mode is what LoadTabConfig returns: !Gen gives 0, !Zol gives 1 and !817 gives 2, while an
  // unknown name or no such line gives 1. The line counts wherever it stands among the rows.
  struct {
    const char* what;
    const char* text;
    int mode;
    int count;
  } cases[] = {
      {"interface only", "!817\n", 2, 0},
      {"no interface line", "160m 1800000 2000000 1 2 0 3 0.5\n", 1, 1},
      {"generic, comment, CR LF", ";bank\n!Gen\r\n40m 7000000 7300000 1 3 0 2 0.55\r\n", 0, 1},
      {"interface line after the rows", "40m 7000000 7300000 1 3 0 2 0.5\n!817\n", 2, 1},
      {"unknown interface", "!Xyz\n40m 7000000 7300000 1 3 0 2 0.5\n", 1, 1},
      {"blank lines are not rows", "\n!Zol\n\n40m 7000000 7300000 1 3 0 2 0.5\n\n", 1, 1},
  };
  // One station serves the whole list, so each load must also replace the count left by the case
  // before it, for example 0 after the first case and 1 after the second.
  for (const auto& c : cases) {
    EXPECT_EQ(loadText(c.text), c.mode) << c.what;
    BandTableCopy t = GetBandTable(w);
    EXPECT_EQ(t.count, c.count) << c.what;
    EXPECT_EQ(w->config.bandCount.load(), c.count) << c.what;
  }
  // The loop ends on another text, so this one is loaded again to check its columns. After the
  // name and edges, "1 3 0 2 0.55" is operate, antenna, atuBypass, attenuator and drive, in that
  // order.
  loadText(";bank\n!Gen\r\n40m 7000000 7300000 1 3 0 2 0.55\r\n");
  BandRow r = GetBandTable(w).rows[0];
  EXPECT_STREQ(r.name, "40m");
  EXPECT_EQ(r.fstart, 7000000);
  EXPECT_EQ(r.fstop, 7300000);
  EXPECT_EQ(r.operate, 1);
  EXPECT_EQ(r.antenna, 3);
  EXPECT_EQ(r.atuBypass, 0);
  EXPECT_EQ(r.attenuator, 2);
  EXPECT_FLOAT_EQ(r.drive, 0.55f);
  EXPECT_EQ(err(), "");
}

TEST_F(Banks, NamesAreCutAtSevenAndTheEdgesReadOneCharacterAfter) {
  // Seven characters are stored and one more is passed over before the numbers are read. With
  // eight letters the H is the one passed over, so the edges still come out right.
  loadText("ABCDEFGH 7000000 7300000 1 2 0 1 0.0\n20m 0xD59F80 0xDAF6B0 1 1 0 0 0\n");
  BandTableCopy t = GetBandTable(w);
  ASSERT_EQ(t.count, 2);
  EXPECT_STREQ(t.rows[0].name, "ABCDEFG");
  EXPECT_EQ(t.rows[0].fstart, 7000000);
  EXPECT_EQ(t.rows[0].fstop, 7300000);
  EXPECT_EQ(t.rows[1].fstart, 14000000);  // hexadecimal
  EXPECT_EQ(t.rows[1].fstop, 14350000);

  // A longer name shifts the numbers: zero edges, default names and edges,
  // the values of the rows kept.
  loadText("!817\n40m 7000000 7300000 1 3 0 2 0.5\nABCDEFGHI 7000000 7300000 1 2 0 1 0.0\n");
  t = GetBandTable(w);
  expectDefaultEdges(t);
  EXPECT_EQ(t.rows[0].antenna, 3);
  EXPECT_EQ(t.rows[0].operate, 1);
  EXPECT_EQ(t.rows[1].operate, 0);
  EXPECT_EQ(err(), "Error Reinit antenna\n");
}

TEST_F(Banks, AShortTableNeverCarriesThePreviousBanksValues) {
  // Fills the whole table with values that differ from the defaults in every column after the
  // edges (1 3 0 2 0.8 against 0 1 1 0 0.0), so anything left over will show.
  std::string full;
  for (int i = 0; i < BAND_ROWS; i++)
    full += std::string(DEFAULTS[i].name) + " " + std::to_string(DEFAULTS[i].fstart) + " " +
            std::to_string(DEFAULTS[i].fstop) + " 1 3 0 2 0.8\n";
  loadText(full);
  // Confirms that the full table really was loaded; without this the checks on the short one could
  // pass for the wrong reason.
  EXPECT_EQ(GetBandTable(w).rows[9].antenna, 3);
  // Two rows, the second broken: the reset brings back all eleven rows,
  // and those the file did not fill have the default values.
  loadText("160m 1800000 2000000 1 2 0 1 0.5\nbad 0 0 1 1 1 1 0.0\n");
  BandTableCopy t = GetBandTable(w);
  expectDefaultEdges(t);
  EXPECT_EQ(t.rows[0].antenna, 2);
  // Starts at 2 because rows 0 and 1 were filled by the file and keep what it gave them.
  for (int i = 2; i < BAND_ROWS; i++) {
    EXPECT_EQ(t.rows[i].operate, 0) << i;
    EXPECT_EQ(t.rows[i].antenna, 1) << i;
    EXPECT_EQ(t.rows[i].atuBypass, 1) << i;
    EXPECT_EQ(t.rows[i].attenuator, 0) << i;
    EXPECT_EQ(t.rows[i].drive, 0.0f) << i;
  }
}

TEST_F(Banks, ExtraRowsAndOutOfRangeValuesLoadSafely) {
  std::string text;
  // Twelve rows for a table of eleven. Had reading gone on, the !817 line behind them would have
  // made the mode 2; the expected 1 shows that it stopped.
  for (int i = 0; i < 12; i++) text += "b" + std::to_string(i) + " 1000 2000 1 1 0 0 0\n";
  text += "!817\n";  // after the twelfth row: not read
  EXPECT_EQ(loadText(text), 1);
  EXPECT_EQ(GetBandTable(w).count, BAND_ROWS);
  EXPECT_NE(root.read("var/log/syslog.log").find("rows beyond the 11th ignored"), std::string::npos);

  // Row x breaks three limits at once, y has an antenna that wraps and an absurd drive, z holds
  // the highest antenna and attenuator accepted, and w is one past the last antenna.
  loadText("x 1000 2000 1 9 0 7 nan\ny 1000 2000 1 258 0 3 1e30\nz 1000 2000 1 3 0 3 0.95\n"
           "w 1000 2000 1 4 0 0 0\n");
  BandTableCopy t = GetBandTable(w);
  ASSERT_EQ(t.count, 4);
  EXPECT_EQ(t.rows[3].antenna, 0) << "one past the last antenna";
  EXPECT_EQ(t.rows[0].antenna, 0);  // no antenna change
  EXPECT_EQ(t.rows[0].attenuator, 0);
  EXPECT_EQ(t.rows[0].drive, 0.0f);
  // 258 - 256 = 2: the value is narrowed to a byte before the range check, so this row gets a
  // valid antenna instead of 0.
  EXPECT_EQ(t.rows[1].antenna, 2);  // 258 as a byte
  EXPECT_EQ(t.rows[1].drive, 0.0f);
  EXPECT_EQ(t.rows[2].antenna, 3);
  EXPECT_EQ(t.rows[2].attenuator, 3);
  EXPECT_FLOAT_EQ(t.rows[2].drive, 0.95f);
  std::string sys = root.read("var/log/syslog.log");
  // The log counts rows from 0, as the table does, so "row 3" is the fourth line of the file.
  EXPECT_NE(sys.find("row 0: antenna 9 out of range"), std::string::npos);
  EXPECT_NE(sys.find("row 3: antenna 4 out of range"), std::string::npos);
  EXPECT_NE(sys.find("row 0: attenuator 7 out of range"), std::string::npos);
  EXPECT_NE(sys.find("row 1: drive out of range"), std::string::npos);
}

TEST_F(Banks, SavingWritesTheInterfaceLineOfTheWorkModeAndTheRows) {
  InitTabAntenna(w, 0);
  struct {
    int mode;
    const char* line;
  } cases[] = {{-1, "!Gen"}, {0, "!Gen"}, {1, "!Zol"}, {2, "!817"}, {7, "!Gen"}};
  // Modes outside 0 to 2, here -1 and 7, are written as !Gen instead of indexing past the known
  // names.
  for (const auto& c : cases) {
    w->trx.modeWorkIdx = c.mode;
    ASSERT_EQ(SaveTabConfig(w, 4), 0);
    auto lines = root.lines("opt/set/antenna_b4.txt");
    // One interface line and eleven rows, so row i of the table is line i + 1 of the file.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], c.line) << c.mode;
    EXPECT_EQ(lines[1], "160m 1800000 2000000 0 1 1 0 0.0");
    EXPECT_EQ(lines[11], "6m 50000000 54000000 0 1 1 0 0.0");
  }
  EXPECT_EQ(root.configMountState(), "ro");
  // What was written reads back the same.
  BandTableCopy t = GetBandTable(w);
  // Moves one row away from the defaults; a round trip of default values alone could not tell a
  // read file from a reset table.
  t.rows[3].drive = 0.5f;
  t.rows[3].attenuator = 2;
  PutBandTable(w, t);
  w->trx.modeWorkIdx = 2;
  SaveTabConfig(w, 4);
  std::string saved = root.read("opt/set/antenna_b4.txt");
  // Wipes the changed row from memory, so the matching text below can come only from the file. The
  // work mode stays 2, which keeps the interface line equal as well.
  InitTabAntenna(w, 0);
  EXPECT_EQ(LoadTabConfig(w, 4), 2);
  EXPECT_EQ(TabConfigText(w), saved);
}

TEST_F(Banks, FileNamesPerBank) {
  // Kind 3 is the band table, and kinds 0 to 2 are the tune files, numbered from 1 in the name.
  // Banks 1 to 19 get a suffix; bank 0 has none, and -1 and 20 fall back to its name.
  struct {
    int bank, kind;
    const char* name;
  } cases[] = {{0, 3, "/opt/set/antenna.txt"},      {1, 3, "/opt/set/antenna_b1.txt"},
               {19, 3, "/opt/set/antenna_b19.txt"}, {20, 3, "/opt/set/antenna.txt"},
               {-1, 3, "/opt/set/antenna.txt"},     {0, 0, "/opt/set/atu_ant1.txt"},
               {7, 1, "/opt/set/atu_ant2_b7.txt"},  {19, 2, "/opt/set/atu_ant3_b19.txt"}};
  for (const auto& c : cases) EXPECT_EQ(BankFileName(c.bank, c.kind), c.name) << c.bank << " " << c.kind;
}

TEST_F(Banks, LoadingABankLoadsItsTablesAndAppliesItsWorkMode) {
  root.write("opt/set/antenna_b2.txt", "!817\n20m 14000000 14350000 1 2 0 1 0.5\n");
  root.write("opt/set/atu_ant1_b2.txt", "3130 14200000 1 2 10 20\n");
  root.write("opt/set/atu_ant3_b2.txt", "918 1836000 1 1 1 1\n");
  w->config.numBanco = 0;
  // Both flags start opposite to what work mode 2 must leave, so the test sees each of them
  // change. They hold the characters '0' and '1', not numbers.
  w->setup->catSerialEnable = '0';
  w->setup->serialLinkEnable = '1';
  SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, 1, 1}, 5, 1);  // an old bank's memory
  LoadAllBankTable(w, 2);
  EXPECT_EQ(w->trx.modeWorkIdx.load(), 2);
  EXPECT_EQ(GetBandTable(w).count, 1);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 3130, 0).l, 10);
  // Bank 2 has no atu_ant2 file, so the second antenna's memory must end up empty and not keep the
  // entry stored above.
  EXPECT_EQ(LoadTuneValFromTabRam(w, 5, 1).valid, 0);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 918, 2).valid, 1);
  EXPECT_EQ(w->setup->catSerialEnable.load(), '1');
  EXPECT_EQ(w->setup->serialLinkEnable.load(), '0');
  EXPECT_EQ(pending(), std::vector<int>{LIN_SET_GENERAL});
  // The load leaves the current bank number alone: it is still 0 although bank 2 was loaded, so
  // recording the new number is up to the caller.
  EXPECT_EQ(w->config.numBanco.load(), 0);
  EXPECT_EQ(w->core.bandRow.load(), -1);
}

TEST_F(Banks, SavingThePresentStateIntoTheBandOfTheFrequency) {
  InitTabAntenna(w, 0);
  w->trx.modeWorkIdx = 1;
  // The upper edge belongs to the band, so 14350000 still selects row 5.
  w->core.frequency = 14350000;  // on the fstop of 20m
  w->tuner.tunerBypass = 0;
  w->amp.attenuator = 2;
  w->amp.ampBypass = 0;
  SaveToBank(w, 3, 2);
  BandRow r = GetBandTable(w).rows[5];
  // The call takes the antenna counted from 0 and the row stores it counted from 1, so the
  // argument 2 is saved as antenna 3.
  EXPECT_EQ(r.antenna, 3);
  EXPECT_EQ(r.atuBypass, 0);
  EXPECT_EQ(r.attenuator, 2);
  EXPECT_EQ(r.operate, 1);
  auto lines = root.lines("opt/set/antenna_b3.txt");
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "!Zol");
  EXPECT_EQ(lines[6], "20m 14000000 14350000 1 3 0 2 0.0");

  // The amplifier bypassed: the band is not operated.
  w->amp.ampBypass = 1;
  SaveToBank(w, 3, 0);
  EXPECT_EQ(GetBandTable(w).rows[5].operate, 0);
  // Outside every band: no row changes, the table is still written.
  std::string before = TabConfigText(w);
  w->core.frequency = 40000000;
  // Deletes the earlier save, so finding the file again proves that it was written even though no
  // row matched. 40 MHz lies between the end of 10m and the start of 6m.
  unlink(root.path("opt/set/antenna_b3.txt").c_str());
  SaveToBank(w, 3, 1);
  EXPECT_EQ(root.read("opt/set/antenna_b3.txt"), before);
}

TEST_F(Banks, TheServicePresetForEveryRow) {
  InitTabAntenna(w, 0);
  // Attenuator and antenna start away from 0, so the preset has to change both and queue a command
  // for each.
  w->amp.attenuator = 2;
  w->amp.antenna = 1;
  SaveToBankDebug(w, 0, 4);
  BandTableCopy t = GetBandTable(w);
  for (const BandRow& r : t.rows) {
    EXPECT_EQ(r.antenna, 1);
    EXPECT_EQ(r.atuBypass, 1);
    EXPECT_EQ(r.attenuator, 0);
    EXPECT_EQ(r.operate, 0);
  }
  EXPECT_EQ(w->amp.attenuator.load(), 0);
  // The live antenna counts from 0 while the rows count from 1, so 0 here and 1 in the rows mean
  // the same antenna.
  EXPECT_EQ(w->amp.antenna.load(), 0);
  EXPECT_EQ(pending(), (std::vector<int>{LIN_SET_ATTENUATOR, LIN_SELECT_ANTENNA, LIN_TUNE_BYPASS_ON}));
  EXPECT_EQ(err(), "---------------OK SAVE BANK DEBUG!!!\n");
  EXPECT_EQ(root.lines("opt/set/antenna.txt")[1], "160m 1800000 2000000 0 1 1 0 0.0");

  // Moves the head up to the tail, which empties the queue, so pending() below lists only what the
  // second call adds.
  w->amp.cmdQueueHead = w->amp.cmdQueueTail.load();
  SaveToBankDebug(w, 0, 3);
  // With 3 as the argument the rows get attenuator 3 and are operated, whereas 4 above gave
  // attenuator 0 and operate 0.
  for (const BandRow& r : GetBandTable(w).rows) {
    EXPECT_EQ(r.attenuator, 3);
    EXPECT_EQ(r.operate, 1);
  }
  EXPECT_EQ(pending(), std::vector<int>{LIN_TUNE_BYPASS_ON});
}

TEST_F(Banks, FindingTheBandOfAFrequency) {
  InitTabAntenna(w, 0);
  BandRow r{};
  // Both edges are inclusive: 1800000 and 2000000 are in 160m, and 2000001 already falls in the
  // gap before 80m. The row pointer may be null when only the index is wanted.
  EXPECT_EQ(FindBandRow(w, 1800000, &r), 0);
  EXPECT_STREQ(r.name, "160m");
  EXPECT_EQ(FindBandRow(w, 2000000, nullptr), 0);
  EXPECT_EQ(FindBandRow(w, 2000001, nullptr), -1);
  EXPECT_EQ(FindBandRow(w, 54000000, nullptr), 10);
  // The largest unsigned 32-bit value would be -1 if it were compared as signed; it has to match
  // no band.
  EXPECT_EQ(FindBandRow(w, 4294967295u, nullptr), -1);
  loadText("!817\n");
  EXPECT_EQ(FindBandRow(w, 14200000, nullptr), -1) << "an empty table holds no band";
}

TEST_F(Banks, TheUnitNameIsTheLastLineOfItsFile) {
  // The last line counts even when it is empty, so "Name\n\n" gives no name. A missing final line
  // end does no harm, and a CR before the LF is dropped.
  struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"Line one\nMy Unit\n", "My Unit"}, {"A\r\nB\r\n", "B"}, {"X\nY", "Y"}, {"Name\n\n", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    root.write("opt/set/name.txt", c.text);
    LoadNameVELMAR(w);
    EXPECT_EQ(w->sys.unitName.str(), c.name) << c.text;
  }
  root.write("opt/set/name.txt", std::string(150, 'n') + "\n");
  LoadNameVELMAR(w);
  // A name of 150 characters is cut to the 99 that are kept.
  EXPECT_EQ(w->sys.unitName.str(), std::string(99, 'n'));
  unlink(root.path("opt/set/name.txt").c_str());
  // Empties the trace, so the comparison below sees only what the load without a file writes. The
  // old name must be cleared too.
  root.write("var/log/hfamp.stderr", "");
  LoadNameVELMAR(w);
  EXPECT_EQ(w->sys.unitName.str(), "");
  EXPECT_EQ(err(), "************ NOME: \n");
}

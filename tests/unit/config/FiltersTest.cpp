/*
 * Tests the band-filter table: loading it from filter.txt, choosing a filter for a frequency,
 * switching rows on and off, saving, and listing and checking replacement files on a USB stick. A
 * row's position is its filter number, and the first enabled row whose range holds the frequency
 * wins. SetFilterFromfreq turns that row into a bit mask in filterSel and queues LIN_SET_FILTER
 * when the choice changes. Tests watch the queue through pending(), the printed text through
 * err(), and the files under the fixture's root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "StationTest.h"
#include "config/Filters.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/Works.h"

namespace {

// Counting does not empty the queue, so the number grows across several changes until drain() is
// called.
int count(const std::vector<int>& codes, int code) {
  return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

// The save test expects this line byte for byte at the head of the written table, uneven spacing
// included.
const char COMMENT[] =
    ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di attivazione   "
    "j23 ultimo by pass (0 ,54000000)  verso esterno\n";

class Filters : public StationTest {
 protected:
  // Overlapping rows: 0 inside 1, 3 disabled.
  void loadBands() {
    // With these rows 1900000 lies in rows 0 and 1, 3700000 in rows 1 and 2, and 7100000 in row 1
    // and the disabled row 3.
    root.write("opt/set/filter.txt", std::string(COMMENT) +
                                         "1800000\t\t2000000\t\t1 \n"
                                         "1500000\t\t30000000\t\t1 \n"
                                         "3500000\t\t4000000\t\t1 \n"
                                         "7000000\t\t7300000\t\t0 \n");
    LoadTabFiltri(w);
    // Drops what the load printed, so that tests can compare the whole of err() with what they
    // caused themselves.
    clearErr();
  }
};

}  // namespace

TEST_F(Filters, LoadingReadsEightRowsAnyBaseAndSkipsComments) {
  // The prefix chooses the base: 0x1B7740 is 1800000, and the leading zero makes 017 and 020
  // octal, 15 and 16.
  std::string text = ";comment\n";
  text += "0x1B7740 0x1E8480 1\r\n";  // hexadecimal, CR LF
  text += "017 020 1\n";              // octal
  text += "garbage\n";                // takes its row, disabled
  // Adds six lines to the three above, nine for a table of eight; the one for i = 8 is left over.
  for (int i = 3; i < 9; i++) text += std::to_string(i * 1000) + " " + std::to_string(i * 1000 + 500) + " 1\n";
  root.write("opt/set/filter.txt", text);
  LoadTabFiltri(w);
  FilterRow t[FILTER_ROWS];
  GetFilterTable(w, t);
  EXPECT_EQ(t[0].fstart, 1800000u);
  EXPECT_EQ(t[0].fstop, 2000000u);
  EXPECT_EQ(t[1].fstart, 15u);
  EXPECT_EQ(t[1].fstop, 16u);
  // The unreadable line holds its place as a disabled row. Were it dropped, the later rows would
  // move up and change their filter numbers.
  EXPECT_EQ(t[2].enabled, 0);
  EXPECT_EQ(t[2].fstart, 0u);
  EXPECT_EQ(t[7].fstart, 7000u);
  EXPECT_EQ(t[7].enabled, 1);
  std::string e = err();
  EXPECT_EQ(e.substr(0, e.find("Filter 2")), "Filter 0 1800000,2000000,1\nFilter 1 15,16,1\n");
  EXPECT_NE(e.find("Filter 7 7000,7500,1\n"), std::string::npos);
  EXPECT_EQ(e.find("8000,8500"), std::string::npos) << "a ninth line is not read";
}

// A good table is loaded first, so the disabled rows prove that a missing file clears what was in
// memory. 1900000 would otherwise still match the old row 0.
TEST_F(Filters, WithoutTheFileEveryFilterIsDisabled) {
  root.write("opt/set/filter.txt", "1800000 2000000 1\n");
  LoadTabFiltri(w);
  unlink(root.path("opt/set/filter.txt").c_str());
  clearErr();
  LoadTabFiltri(w);
  FilterRow t[FILTER_ROWS];
  GetFilterTable(w, t);
  for (const auto& r : t) EXPECT_EQ(r.enabled, 0);
  EXPECT_EQ(err(), "Filter File not FOUND!!\n");
  w->core.frequency = 1900000;
  SetFilterFromfreq(w);
  EXPECT_EQ(w->config.filterSel.load(), 0);
  EXPECT_EQ(count(pending(), LIN_SET_FILTER), 0);
}

TEST_F(Filters, TheFirstEnabledRowHoldingTheFrequencyIsSentOncePerChange) {
  loadBands();
  // The steps depend on their order, as each starts from the filter the one before it left. In
  // sel, bit 0 stands for row 0 and bit 1 for row 1; zero means no filter. Both ends of a range
  // belong to it, as 2000000 and 1500000 show.
  struct {
    uint32_t freq;
    uint8_t sel;
    int sent;
  } steps[] = {
      {1900000, 0x01, 1},   // rows 0 and 1 overlap: the lower wins
      {2000000, 0x01, 0},   // exactly on fstop, same filter: nothing sent
      {2000001, 0x02, 1},   //
      {3700000, 0x02, 0},   // row 1 comes before row 2
      {7100000, 0x02, 0},   // row 3 is disabled
      {40000000, 0x00, 1},  // no row: "no filter" once
      {45000000, 0x00, 0}, {1499999, 0x00, 0}, {1500000, 0x02, 1},
  };
  for (const auto& s : steps) {
    drain();
    w->core.frequency = s.freq;
    SetFilterFromfreq(w);
    EXPECT_EQ(w->config.filterSel.load(), s.sel) << s.freq;
    EXPECT_EQ(count(pending(), LIN_SET_FILTER), s.sent) << s.freq;
  }
  // One line for each of the four steps that sent something. The printed number counts from one,
  // so filter 1 is row 0.
  EXPECT_EQ(err(),
            ">>>>>>>>>>>>>>> SET FILTER: 1!!\n>>>>>>>>>>>>>>> SET FILTER: 2!!\n"
            ">>>>>>>>>>>>>>> SET NESSUN FILTER!!\n>>>>>>>>>>>>>>> SET FILTER: 2!!\n");
}

TEST_F(Filters, DisablingTheRowInUseChoosesTheNextOrNoneAndSaves) {
  loadBands();
  w->core.frequency = 1900000;
  SetFilterFromfreq(w);
  drain();

  w->config.filterIdx = 0;
  // 1900000 also lies in row 1, so switching row 0 off moves the choice there: mask 0x02.
  EnDisFilter(w, 0);
  EXPECT_EQ(w->config.filterSel.load(), 0x02);
  EXPECT_EQ(count(pending(), LIN_SET_FILTER), 1);
  w->config.filterIdx = 1;
  // No enabled row holds the frequency now. Going to no filter is a change as well and queues a
  // second command.
  EnDisFilter(w, 0);
  EXPECT_EQ(w->config.filterSel.load(), 0x00);
  EXPECT_EQ(count(pending(), LIN_SET_FILTER), 2);
  w->config.filterIdx = 0;
  EnDisFilter(w, 1);
  EXPECT_EQ(w->config.filterSel.load(), 0x01);

  // Every change is written at once, the whole table under the remounts.
  EXPECT_EQ(root.read("opt/set/filter.txt"), std::string(COMMENT) +
                                                 "1800000\t\t2000000\t\t1 \n"
                                                 "1500000\t\t30000000\t\t0 \n"
                                                 "3500000\t\t4000000\t\t1 \n"
                                                 "7000000\t\t7300000\t\t0 \n"
                                                 "0\t\t0\t\t0 \n0\t\t0\t\t0 \n0\t\t0\t\t0 \n0\t\t0\t\t0 \n");
  // Three changes, each with one remount to open the directory and one to close it.
  EXPECT_EQ(root.lines("var/log/commands.log").size(), 6u);
  EXPECT_EQ(root.configMountState(), "ro");
  EXPECT_NE(err().find("SaveTabFiltri \n"), std::string::npos);

  // A row number off the table changes nothing.
  w->config.filterIdx = 8;
  // Valid rows are 0 to 7. The unchanged command count shows that the table was not saved again.
  EnDisFilter(w, 1);
  EXPECT_EQ(root.lines("var/log/commands.log").size(), 6u);
}

TEST_F(Filters, ASavedTableReadsBackAndAFailedSaveLeavesTheFile) {
  loadBands();
  ASSERT_EQ(SaveTabFiltri(w), 0);
  std::string saved = root.read("opt/set/filter.txt");
  // Save, load and format again must give the same text, or repeated saves would slowly alter the
  // file.
  LoadTabFiltri(w);
  EXPECT_EQ(TabFiltriText(w), saved);

  root.failCommand("mount", 32);
  w->config.filterIdx = 2;
  EnDisFilter(w, 0);
  // The remount fails before the file is touched, so the old text survives while the running
  // station uses the new setting.
  EXPECT_EQ(root.read("opt/set/filter.txt"), saved);
  EXPECT_NE(err().find("can't mount rw /opt/set/ error"), std::string::npos);
  FilterRow t[FILTER_ROWS];
  GetFilterTable(w, t);
  EXPECT_EQ(t[2].enabled, 0) << "the table in memory keeps the change";
}

TEST_F(Filters, TheStickListHoldsTenTxtFilesAndSkipsLongNames) {
  for (int i = 1; i <= 12; i++) {
    char name[32];
    snprintf(name, sizeof name, "mnt/f%02d.txt", i);
    root.write(name, "1 2 1\n");
  }
  // 65 characters, too long. It sorts before the others, so the result also shows that a skipped
  // name does not use up one of the ten places.
  root.write("mnt/a" + std::string(60, 'x') + ".txt", "1 2 1\n");
  root.write("mnt/" + std::string(47, 'b') + ".txt", "1 2 1\n");  // 51 characters: fits
  root.write("mnt/notes.md", "");
  mkdir(root.path("mnt/adir.txt").c_str(), 0755);
  ASSERT_EQ(ListFile_Filter(w), 0);
  // The names come back sorted: the b name first, then f01 to f09. That fills ten places, so f10
  // to f12 are left out, as are notes.md and the directory with a .txt name.
  std::vector<std::string> want = {std::string(47, 'b') + ".txt"};
  for (int i = 1; i <= 9; i++) want.push_back("f0" + std::to_string(i) + ".txt");
  EXPECT_EQ(FilterFileList(w), want);
  EXPECT_EQ(w->config.filterFileCount.load(), 10);
  EXPECT_EQ(w->config.filterFileNames[3].position, 3);
  EXPECT_NE(root.read("var/log/syslog.log").find("filter file name longer than 51 characters skipped"),
            std::string::npos);
  std::string e = err();
  EXPECT_EQ(e.substr(0, e.find("- f01")), "---------------READ FILE... 4\n- " + std::string(47, 'b') + ".txt \n");

  // No stick: 1, and the result of an earlier check is cleared.
  w->config.filterFileResult = 2;
  ASSERT_EQ(rename(root.path("mnt").c_str(), root.path("mnt-away").c_str()), 0);
  EXPECT_EQ(ListFile_Filter(w), 1);
  EXPECT_EQ(w->config.filterFileResult.load(), 0);
}

TEST_F(Filters, CheckingAStickFile) {
  // The result is 0 for a good file and 2 for a bad one. Checking stops at the first bad line: in
  // the second case row 1 is the last printed, though a good row follows. Numbers print as
  // unsigned 32-bit values, so -5 appears as 4294967291 (2^32 - 5). A null lastLine means that
  // nothing may be printed.
  struct {
    const char* what;
    const char* content;
    int result;
    const char* lastLine;
  } cases[] = {
      {"good", ";c\n1800000 2000000 1\n3500000 4000000 0\n", 0, "USB Filter 1 3500000,4000000,0\n"},
      {"third column 2", "1800000 2000000 1\n3500000 4000000 2\n7000000 7300000 1\n", 2,
       "!ERR USB Filter 1 3500000,4000000,2\n"},
      {"negative start", "-5 2000000 1\n", 2, "!ERR USB Filter 0 4294967291,2000000,1\n"},
      {"start past 2^31", "0x80000000 2000000 1\n", 2, "!ERR USB Filter 0 2147483648,2000000,1\n"},
      {"not three numbers", "1800000 2000000\n", 2, "!ERR USB Filter 0 1800000,2000000,0\n"},
      {"empty file", "", 0, nullptr},
  };
  for (const auto& c : cases) {
    root.write("mnt/check.txt", c.content);
    // The check finds its file by index in this list, so the list must be made before an index is
    // chosen.
    ASSERT_EQ(ListFile_Filter(w), 0);
    w->config.filterFileIdx = 0;
    clearErr();
    EXPECT_EQ(VeryfyFilterFileUSB(w), c.result) << c.what;
    std::string e = err();
    if (c.lastLine) {
      // Without this guard a shorter output would make the subtraction below wrap round and substr
      // throw.
      ASSERT_GE(e.size(), strlen(c.lastLine)) << c.what;
      EXPECT_EQ(e.substr(e.size() - strlen(c.lastLine)), c.lastLine) << c.what;
    } else {
      EXPECT_EQ(e, "") << c.what;
    }
  }
  // Nothing selected, or the file gone since the list: 1.
  w->config.filterFileIdx = 5;
  clearErr();
  // The list has one entry, so index 5 selects nothing.
  EXPECT_EQ(VeryfyFilterFileUSB(w), 1);
  EXPECT_EQ(err(), "Filter File not FOUND!!\n");
  w->config.filterFileIdx = 0;
  unlink(root.path("mnt/check.txt").c_str());
  // The list still holds the name, but the file is opened anew for the check and is no longer
  // there.
  EXPECT_EQ(VeryfyFilterFileUSB(w), 1);
}

#include <gtest/gtest.h>

#include <thread>

#include "StationTest.h"
#include "platform/Log.h"
#include "state/Works.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneWord.h"

namespace {

// Fills and inspects the tables of the station's works. Storing goes through the real call, while
// `raw` and `stored` read the array itself, so a test can tell what is held from what a load
// returns.
class TuneMemory : public StationTest {
 protected:
  // L comes before C here, as in the entry and in the file, while the search tests' `tuneWordOf`
  // takes C first. The antenna is passed on unmapped, so a test can hand in numbers outside 0 to
  // 2.
  void store(int slot, int antenna, int mode, int l, int c) {
    SaveTuneValsuTabRam(w,
                        TuneMemEntry{1, static_cast<uint8_t>(mode), static_cast<int16_t>(l), static_cast<int16_t>(c)},
                        slot, antenna);
  }
  // The raw entry, as stored (no mode mapping).
  const TuneMemEntry& raw(int slot, int table) { return w->tuner.tuneMem[table][slot]; }
  // Counts over the whole array, so an entry that landed in a wrong slot shows up as well.
  int stored(int table) {
    int n = 0;
    for (const auto& e : w->tuner.tuneMem[table]) n += e.valid != 0;
    return n;
  }
};

// Builds the expected word with L before C, matching `store`. A mode other than 1, 2 or 3 sets no
// network bit.
uint32_t word(int mode, int l, int c) {
  uint32_t bit = mode == 1 ? TUNE_MODE_CL : mode == 2 ? TUNE_MODE_LC : mode == 3 ? TUNE_MODE_BYPASS : 0;
  return TuneWordWithL(TuneWordWithC(bit, c), l);
}

}  // namespace

// Each segment has its own step: 2 kHz from slot 900, 5 kHz from 2100, 10 kHz from 3110. So
// 14200000 is 3110 + 200000 / 10000 = 3130. Past 54 MHz the last segment's 50 kHz step goes on
// with one added: 60 MHz gives 4569 + 200 + 1 = 4770, beyond that segment's end.
TEST_F(TuneMemory, SlotSearchGivesTheNearestSlotAndItsSegment) {
  struct {
    uint32_t freq;
    int slot, first, end;
    int32_t segStart, segEnd;
  } cases[] = {
      {0, 0, 0, 900, 0, 1800000},
      {1836000, 918, 900, 1000, 1800000, 2000000},
      {1800999, 900, 900, 1000, 1800000, 2000000},   // below half a step
      {1801000, 901, 900, 1000, 1800000, 2000000},   // half a step rounds up
      {1999999, 1000, 900, 1000, 1800000, 2000000},  // rounds into the next segment's first slot
      {2000000, 1000, 1000, 1375, 2000000, 3500000},
      {7100000, 2120, 2100, 2160, 7000000, 7300000},
      {14200000, 3130, 3110, 3145, 14000000, 14350000},
      {28500000, 4115, 4095, 4163, 28000000, 29700000},
      {54000000, 4649, 4569, 4649, 50000000, 54000000},
      {60000000, 4770, 4569, 4649, 50000000, 54000000},
      {4294967295u, 4569 + 84899 + 1, 4569, 4649, 50000000, 54000000},
  };
  for (const auto& c : cases) {
    // The value -7 is in no expected result, so an output the search fails to write is noticed.
    int32_t segStart = -7, segEnd = -7;
    int first = -7, end = -7;
    EXPECT_EQ(AtuIdxSearch(c.freq, &segStart, &segEnd, &first, &end), c.slot) << c.freq;
    EXPECT_EQ(first, c.first) << c.freq;
    EXPECT_EQ(end, c.end) << c.freq;
    EXPECT_EQ(segStart, c.segStart) << c.freq;
    EXPECT_EQ(segEnd, c.segEnd) << c.freq;
  }
}

// The way back has no extra one above 54 MHz: slot 4999 is 50000000 + 430 * 50000 = 71500000. That
// is why the round trip stops at 4649.
TEST_F(TuneMemory, SlotFrequencyAndItsInverse) {
  struct {
    int slot;
    int64_t freq;
  } cases[] = {{0, 0},          {1, 2000},        {900, 1800000},   {901, 1802000},
               {1000, 2000000}, {3130, 14200000}, {4649, 54000000}, {4999, 71500000}};
  for (const auto& c : cases) EXPECT_EQ(AtuFreqfromIdx(c.slot), c.freq) << c.slot;
  // Every slot up to 54 MHz is found again from its frequency.
  for (int slot = 0; slot <= 4649; slot++) {
    int64_t f = AtuFreqfromIdx(slot);
    ASSERT_EQ(AtuIdxSearch(static_cast<uint32_t>(f), nullptr, nullptr, nullptr, nullptr), slot) << f;
  }
}

TEST_F(TuneMemory, NearestStoredSlotTiesToTheLowerAndStaysInItsSegment) {
  store(915, 0, 1, 1, 1);
  store(921, 0, 1, 2, 2);
  // Slots 915 and 921 are both 3 away from 918, so the lower is taken; from 920 the distances are
  // 5 and 1.
  EXPECT_EQ(SearchBestTune(w, 918, 900, 1000, 0), 915);
  EXPECT_EQ(SearchBestTune(w, 920, 900, 1000, 0), 921);
  // Other antennas' tables are not looked at.
  EXPECT_EQ(SearchBestTune(w, 918, 900, 1000, 1), -1);
  // A memory just outside the range is never taken, however near.
  store(1000, 1, 1, 3, 3);
  store(905, 1, 1, 3, 3);
  // The range's end is exclusive: 1000 is only 1 away from 999 but belongs to the next segment, so
  // 905, at distance 94, is the answer.
  EXPECT_EQ(SearchBestTune(w, 999, 900, 1000, 1), 905);
  EXPECT_EQ(SearchBestTune(w, 1000, 1000, 1375, 2), -1);
  // A range reaching past the table is cut at its end.
  store(4999, 2, 1, 4, 4);
  EXPECT_EQ(SearchBestTune(w, 6000, 4569, 7000, 2), 4999);
}

TEST_F(TuneMemory, EntriesOutsideTheTableAreNeitherStoredNorFoundAndBypassComesBackAsCL) {
  store(5, 0, 3, 7, 9);
  TuneMemEntry e = LoadTuneValFromTabRam(w, 5, 0);
  EXPECT_EQ(e.valid, 1);
  EXPECT_EQ(e.mode, 1);
  EXPECT_EQ(e.l, 7);
  EXPECT_EQ(e.c, 9);
  EXPECT_EQ(raw(5, 0).mode, 3);  // stored as it was given

  // The table has slots 0 to 4999; both of these are one step outside and must not touch memory
  // next to it.
  store(5000, 0, 1, 1, 1);
  store(-1, 0, 1, 1, 1);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 5000, 0).valid, 0);
  EXPECT_EQ(LoadTuneValFromTabRam(w, -1, 0).valid, 0);
  // Antenna numbers other than 0 and 1 are antenna 3.
  store(10, 7, 2, 4, 4);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 10, 2).valid, 1);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 10, -3).valid, 1);
}

// True means that no memory applies, false that a recall would find one. The slot itself is looked
// at first, even when it lies outside the range; only then is the range searched.
TEST_F(TuneMemory, WhetherAMemoryApplies) {
  // 1 999 999 Hz is slot 1000 of a segment whose range ends at 999.
  int first = 0, end = 0;
  int slot = AtuIdxSearch(1999999, nullptr, nullptr, &first, &end);
  EXPECT_TRUE(EsisteTuneValInTabRam(w, slot, first, end, 0));
  store(1000, 0, 1, 1, 1);
  EXPECT_FALSE(EsisteTuneValInTabRam(w, slot, first, end, 0)) << "found directly";
  // 1990000 is 900 + 95 = slot 995. The entry at 1000 is 5 away but outside 900 to 999, while 950,
  // at distance 45, counts.
  int near = AtuIdxSearch(1990000, nullptr, nullptr, &first, &end);
  EXPECT_TRUE(EsisteTuneValInTabRam(w, near, first, end, 0)) << "outside the search of segment 1";
  store(950, 0, 1, 1, 1);
  EXPECT_FALSE(EsisteTuneValInTabRam(w, near, first, end, 0));
}

TEST_F(TuneMemory, RecallAppliesTheSlotOrTheNearestAndLogsIt) {
  w->core.frequency = 14200000;  // slot 3130, segment 3110..3144
  w->tuner.tuneWord = TUNE_WORD_DEFAULT;
  // Set beforehand so the check below shows that applying a memory also ends the bypass.
  w->tuner.tunerBypass = 1;
  store(3133, 0, 2, 10, 20);
  store(3127, 0, 1, 11, 21);  // nearer by one? no: both 3 away, the lower wins
  LoadTuneFromMEM(w, 0);
  EXPECT_EQ(w->tuner.tuneWord.load(), word(1, 11, 21));
  EXPECT_EQ(w->tuner.tuneC.load(), 21);
  EXPECT_EQ(w->tuner.tuneL.load(), 11);
  EXPECT_EQ(w->tuner.tuneMode.load(), 1);
  EXPECT_EQ(w->tuner.tunerBypass.load(), 0);
  EXPECT_EQ(err(), ">>>>>>>>>>>>>>> MEMTUNE: load a Tune for 14200000 idx:3127 -> C 21 I 11!!\n");

  // The same setting again: nothing to do, nothing logged.
  LoadTuneFromMEM(w, 0);
  // The captured text accumulates, so finding the single line unchanged means the second recall
  // added none.
  EXPECT_EQ(err(), ">>>>>>>>>>>>>>> MEMTUNE: load a Tune for 14200000 idx:3127 -> C 21 I 11!!\n");

  // The slot itself wins over a nearer-looking neighbour; a bypass memory
  // comes back as CL.
  store(3130, 0, 3, 5, 6);
  LoadTuneFromMEM(w, 0);
  EXPECT_EQ(w->tuner.tuneWord.load(), word(1, 5, 6));
}

TEST_F(TuneMemory, RecallWithoutMemoryLeavesTheWordAndRefreshesItsParts) {
  w->core.frequency = 7100000;
  w->tuner.tuneWord = word(2, 33, 44);
  // The parts start out disagreeing with the word; a recall that finds nothing must still decode
  // them from it again.
  w->tuner.tuneC = 0;
  w->tuner.tuneL = 0;
  w->tuner.tuneMode = 0;
  store(2120, 1, 1, 1, 1);  // another antenna's
  LoadTuneFromMEM(w, 0);
  EXPECT_EQ(w->tuner.tuneWord.load(), word(2, 33, 44));
  EXPECT_EQ(w->tuner.tuneC.load(), 44);
  EXPECT_EQ(w->tuner.tuneL.load(), 33);
  EXPECT_EQ(w->tuner.tuneMode.load(), 2);
  EXPECT_EQ(err(), "");
}

// A line holds slot, frequency, valid, mode, L and C, so C 3 and L 4 come out as "4 3". The file
// name counts antennas from 1, the call from 0. The directory is made writable for the write and
// read-only again after it.
TEST_F(TuneMemory, StoringWritesTheBanksFileAtOnceUnderTheRemounts) {
  w->core.frequency = 7100000;
  w->tuner.tuneWord = word(2, 4, 3);
  InsertTuneToMem(w, 7, 1);
  EXPECT_EQ(root.read("opt/set/atu_ant2_b7.txt"), "2120 7100000 1 2 4 3\n");
  EXPECT_EQ(raw(2120, 1).valid, 1);
  EXPECT_EQ(err(),
            "--------------> Save Tune To File idx 7100000 (idx:2120)\n"
            "-------------- Save TuneVal C:3, L:4, M:2\n"
            "SaveTabAtu Bank7 , antenna 1\n");
  auto cmds = root.lines("var/log/commands.log");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], "mount -o remount defaults,rw /opt/set");
  EXPECT_EQ(cmds[1], "mount -v -n -o remount -r /opt/set");
  EXPECT_EQ(root.configMountState(), "ro");

  // Above the table (about 71.5 MHz) nothing is stored; the file is
  // written again with what there is.
  w->core.frequency = 80000000;
  // 80 MHz works out to 4569 + 600 + 1 = 5170, past the last slot.
  InsertTuneToMem(w, 7, 1);
  EXPECT_EQ(root.read("opt/set/atu_ant2_b7.txt"), "2120 7100000 1 2 4 3\n");
}

// Banks 1, 12 and 19 get a suffix; 0, 20 and -4 fall back to the name without one. Antenna 9 goes
// to the third antenna's file.
TEST_F(TuneMemory, FileNamesPerBankAndAntenna) {
  struct {
    int bank, antenna;
    const char* file;
  } cases[] = {{0, 0, "atu_ant1.txt"},      {1, 1, "atu_ant2_b1.txt"}, {19, 2, "atu_ant3_b19.txt"},
               {12, 9, "atu_ant3_b12.txt"}, {20, 0, "atu_ant1.txt"},   {-4, 1, "atu_ant2.txt"}};
  for (const auto& c : cases) {
    store(1, c.antenna, 1, 1, 1);
    ASSERT_EQ(SaveTabAtu(w, c.bank, c.antenna), 0);
    EXPECT_TRUE(root.exists(std::string("opt/set/") + c.file)) << c.file;
  }
}

TEST_F(TuneMemory, SavingAnEmptyTableWritesAnEmptyFileAndATableRoundTrips) {
  ASSERT_EQ(SaveTabAtu(w, 0, 0), 0);
  EXPECT_TRUE(root.exists("opt/set/atu_ant1.txt"));
  EXPECT_EQ(root.read("opt/set/atu_ant1.txt"), "");

  // Covers the first and last slot and both ends of the nine-bit values, 0 and 511. Mode 3 must
  // reach the file as 3, since the change to CL belongs to loading an entry, not to storing or
  // saving it.
  store(0, 2, 1, 0, 511);
  store(3130, 2, 3, 17, 18);
  store(4999, 2, 2, 511, 0);
  ASSERT_EQ(SaveTabAtu(w, 3, 2), 0);
  EXPECT_EQ(root.read("opt/set/atu_ant3_b3.txt"), "0 0 1 1 0 511\n3130 14200000 1 3 17 18\n4999 71500000 1 2 511 0\n");
  // Emptied so that what is checked next can only have come from the file.
  for (auto& e : w->tuner.tuneMem[2]) e = TuneMemEntry{};
  LoadTabAtu(w, 3, 2);
  EXPECT_EQ(raw(3130, 2).mode, 3);
  EXPECT_EQ(raw(3130, 2).l, 17);
  EXPECT_EQ(raw(4999, 2).l, 511);
  EXPECT_EQ(raw(0, 2).c, 511);
  EXPECT_EQ(stored(2), 3);
}

// The SWR a search stored with an entry: a seventh column in hundredths,
// only where it is known, so that a table without it is written as it
// always was; one that is no SWR (below 1.00, past 99.99, not a number) is
// read as unknown.
TEST_F(TuneMemory, TheStoredSwrIsASeventhColumnWhereItIsKnown) {
  root.write("opt/set/atu_ant1.txt",
             "918 1836000 1 2 100 200 112\n"
             "919 1838000 1 2 100 200\n"
             "920 1840000 1 2 100 200 99\n"
             "921 1842000 1 2 100 200 10000\n"
             "922 1844000 1 2 100 200 x\n");
  LoadTabAtu(w, 0, 0);
  EXPECT_EQ(stored(0), 5);
  EXPECT_EQ(raw(918, 0).swr, 112);
  for (int slot : {919, 920, 921, 922}) EXPECT_EQ(raw(slot, 0).swr, 0) << slot;
  ASSERT_EQ(SaveTabAtu(w, 0, 0), 0);
  EXPECT_EQ(root.read("opt/set/atu_ant1.txt"),
            "918 1836000 1 2 100 200 112\n919 1838000 1 2 100 200\n920 1840000 1 2 100 200\n"
            "921 1842000 1 2 100 200\n922 1844000 1 2 100 200\n");
  // Storing with the SWR a search read, and without (a manual save).
  w->core.frequency = 14200000;
  w->tuner.tuneWord = TuneWordWithL(TuneWordWithC(TUNE_MODE_LC, 17), 86);
  InsertTuneToMemWithSwr(w, 0, 0, 1.034f);
  EXPECT_NE(root.read("opt/set/atu_ant1.txt").find("3130 14200000 1 2 86 17 103\n"), std::string::npos);
  InsertTuneToMem(w, 0, 0);
  EXPECT_NE(root.read("opt/set/atu_ant1.txt").find("3130 14200000 1 2 86 17\n"), std::string::npos);
}

TEST_F(TuneMemory, ReadingAFileClearsTheTableAndSkipsWhatItCannotPlace) {
  store(77, 0, 1, 1, 1);  // gone after the load
  root.write("opt/set/atu_ant1.txt",
             "; a comment line\n"
             "918 1836000 1 2 100 200\n"
             "5000 0 1 1 1 1\n"
             "-3 0 1 1 1 1\n"
             "garbage\n"
             "919 0 1\n"                 // short
             "920 0 1 7 1 1\n"           // no such network
             "921 0 1 1 600 1\n"         // inductor past 511
             "922 0 1 1 1 -2\n"          // negative capacitor
             "923 99999999 5 1 3 4\r\n"  // frequency column ignored, CR LF, valid written as 1
             "924 0 0 1 3 4\n"           // stored as empty
             "99999999999 0 1 1 1 1\n");
  LoadTabAtu(w, 0, 0);
  EXPECT_EQ(raw(77, 0).valid, 0);
  EXPECT_EQ(raw(918, 0).valid, 1);
  EXPECT_EQ(raw(918, 0).mode, 2);
  EXPECT_EQ(raw(918, 0).l, 100);
  EXPECT_EQ(raw(918, 0).c, 200);
  EXPECT_EQ(raw(923, 0).valid, 1);
  EXPECT_EQ(raw(923, 0).l, 3);
  EXPECT_EQ(raw(923, 0).c, 4);
  // Only 918 and 923 remain; 924 is read with valid 0 and therefore counts as empty.
  EXPECT_EQ(stored(0), 2);
  EXPECT_EQ(err(), "LoadTabAtu Errore idx\nLoadTabAtu Errore idx\n");
  EXPECT_NE(root.read("var/log/syslog.log").find("LoadTabAtu /opt/set/atu_ant1.txt: 5 malformed lines skipped"),
            std::string::npos);

  // A missing file leaves the table empty and says nothing more.
  LoadTabAtu(w, 5, 0);
  EXPECT_EQ(stored(0), 0);
}

// The limit counts entry lines, not distinct slots: the 5000 lines fill slots 0 to 99 fifty times
// over, and the line for 4000 is the 5001st. Were comments counted, they would use up the limit
// and slot 99 would stay empty.
TEST_F(TuneMemory, ReadingStopsAfterFiveThousandEntryLines) {
  std::string text;
  for (int i = 0; i < TUNE_MEM_SLOTS; i++) text += "; comment lines do not count\n";
  for (int i = 0; i < TUNE_MEM_SLOTS; i++) text += std::to_string(i % 100) + " 0 1 1 1 1\n";
  text += "4000 0 1 1 1 1\n";
  root.write("opt/set/atu_ant2.txt", text);
  LoadTabAtu(w, 0, 1);
  EXPECT_EQ(raw(99, 1).valid, 1);
  EXPECT_EQ(raw(4000, 1).valid, 0);
}

TEST_F(TuneMemory, AFailedSaveKeepsTheOldFileAndTheNewEntry) {
  root.write("opt/set/atu_ant1.txt", "1 2000 1 1 1 1\n");
  // With the remount failing the file can't be written, but the entry is already in RAM, so a
  // later save still brings it to the file.
  root.failCommand("mount", 32);
  w->core.frequency = 14200000;
  w->tuner.tuneWord = word(1, 9, 9);
  InsertTuneToMem(w, 0, 0);
  EXPECT_EQ(root.read("opt/set/atu_ant1.txt"), "1 2000 1 1 1 1\n");
  EXPECT_EQ(raw(3130, 0).valid, 1);
  EXPECT_NE(err().find("can't mount rw /opt/set/ error"), std::string::npos);
  EXPECT_NE(root.read("var/log/syslog.log").find("can't mount rw /opt/set/ error"), std::string::npos);
  root.unfailCommand("mount");
  EXPECT_EQ(SaveTabAtu(w, 0, 0), 0);
  // The old line for slot 1 is gone because a save writes the table in RAM, and that file was
  // never loaded into it.
  EXPECT_EQ(root.read("opt/set/atu_ant1.txt"), "3130 14200000 1 1 9 9\n");
}

// The link thread recalls and stores while the front panel reloads the
// bank's files: every entry seen is one that was written whole.
TEST_F(TuneMemory, ConcurrentRecallStoreAndReloadSeeWholeEntries) {
  root.write("opt/set/atu_ant1.txt", "3130 14200000 1 2 300 300\n");
  w->core.frequency = 14200000;
  std::atomic<bool> stop{false};
  std::thread link([&] {
    int i = 0;
    while (!stop) {
      // L and C are stored equal, 1 to 200 here and 300 in the file, so a read mixing two entries
      // would show them unequal.
      int v = 1 + (i++ % 200);
      SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, static_cast<int16_t>(v), static_cast<int16_t>(v)}, 3130, 0);
      TuneMemEntry e = LoadTuneValFromTabRam(w, 3130, 0);
      if (e.valid) {
        ASSERT_EQ(e.l, e.c);
      }
    }
  });
  for (int i = 0; i < 50; i++) {
    LoadTabAtu(w, 0, 0);
    int first = 0, end = 0;
    int slot = AtuIdxSearch(14200000, nullptr, nullptr, &first, &end);
    // A reload clears the table before filling it; a search that saw the moment between would
    // return -1.
    EXPECT_GE(SearchBestTune(w, slot, first, end, 0), 0);
  }
  // Must come before the join, as the thread loops until it sees the flag.
  stop = true;
  link.join();
}

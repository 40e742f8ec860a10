// A FIFO, a directory or a file far larger than its kind at a configuration
// path: every reader refuses it without waiting or reading it, says what it
// found, and goes on as without the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "StationTest.h"
#include "config/BandConfig.h"
#include "config/Banks.h"
#include "config/FanCurves.h"
#include "config/FilterLoad.h"
#include "config/Filters.h"
#include "config/TuneProcedure.h"
#include "system/Network.h"
#include "trx/UsbIds.h"
#include "tuner/TuneMemory.h"

namespace {

// Puts a wrong kind of object at a configuration path and takes it away again. The helpers at the
// end of the class turn loaded state into text, so that two runs can be compared as strings.
class RefusedFiles : public StationTest {
 protected:
  // A reader would wait on a FIFO for ever: end the test program instead.
  void SetUp() override {
    StationTest::SetUp();
    // SIGALRM ends the process by default, so a reader blocked in open() on a FIFO becomes a
    // failed run after 120 seconds and not a hang. The limit covers one whole test.
    alarm(120);
  }
  void TearDown() override {
    // Cancels the pending alarm, which would otherwise go off during some later test of the same
    // process.
    alarm(0);
    StationTest::TearDown();
  }
  enum class Kind { Missing, Fifo, Directory, ShortLines, Sparse };
  // The path must be free: mkfifo and mkdir fail on an existing entry, and the ASSERT then reports
  // it. That ASSERT leaves only this helper, not the test that called it.
  void place(const std::string& rel, Kind kind) {
    std::string p = root.path(rel);
    int rc = 0;
    if (kind == Kind::Fifo) rc = mkfifo(p.c_str(), 0644);
    if (kind == Kind::Directory) rc = mkdir(p.c_str(), 0755);
    // Rows of a fan curve, a band table, ...: each would be read and traced.
    if (kind == Kind::ShortLines) root.write(rel, shortLines());
    if (kind == Kind::Sparse) {
      root.write(rel, "");
      // Extends the empty file to 1073741824 bytes without writing data, so the size is huge while
      // hardly any disk space is used.
      rc = truncate(p.c_str(), SPARSE_SIZE);
    }
    ASSERT_EQ(rc, 0) << rel;
  }
  // Built once and then shared, since it is 2 MiB. Each line has 4 bytes, so the text ends at
  // exactly 2097152 bytes, or 524288 lines that a row parser could accept.
  static const std::string& shortLines() {
    static const std::string text = [] {
      std::string s;
      while (s.size() < SHORT_LINES_SIZE) s += "1 1\n";
      return s;
    }();
    return text;
  }
  // Beyond the bound of every kind (the largest, the tune memories', is 500 kB).
  static constexpr size_t SHORT_LINES_SIZE = 2 * 1024 * 1024;
  static constexpr off_t SPARSE_SIZE = 1ll << 30;
  // unlink does not remove a directory, so rmdir takes over in that case and needs it to be empty.
  // A path that does not exist is ignored, which lets the test call this before anything is
  // placed.
  void remove(const std::string& rel) {
    std::string p = root.path(rel);
    if (unlink(p.c_str()) != 0) rmdir(p.c_str());
  }
};

// Writes out all the rows and not just the first count of them, so a stale row behind the end of a
// short table also makes the text differ.
std::string bandTableText(Works* w) {
  BandTableCopy t = GetBandTable(w);
  std::string s = std::to_string(t.count);
  for (int i = 0; i < BAND_ROWS; i++) {
    const BandRow& r = t.rows[i];
    s += " " + std::string(r.name) + ":" + std::to_string(r.fstart) + "-" + std::to_string(r.fstop) + "/" +
         std::to_string(r.operate) + std::to_string(r.antenna) + std::to_string(r.atuBypass) +
         std::to_string(r.attenuator);
  }
  return s;
}

std::string curveText(Works* w, int curve) {
  std::string s;
  for (const FanCurveRow& r : FanCurveRows(w, curve))
    s += std::to_string(r.temperature) + "/" + std::to_string(r.percent) + " ";
  return s;
}

}  // namespace

TEST_F(RefusedFiles, EveryReaderRefusesAFifoOrADirectoryAndGoesOnAsWithoutTheFile) {
  // One entry for each configuration file. The same two functions run once with the file absent
  // and once for each wrong kind, and the strings from read must be equal.
  struct Reader {
    // Relative to the test root, without a leading slash; the log names the same file with one.
    const char* rel;
    // Leaves a state the reader must replace (so a refusal that did nothing shows).
    std::function<void(Works*)> before;
    // Reads the file; returns what the reader decided (compared with the missing-file run).
    std::function<std::string(Works*)> read;
  } readers[] = {
      {"opt/set/usbid.txt", [](Works* w) { w->trx.usbVendor = 1; },
       [](Works* w) {
         LoadUsbIds(w);
         return std::to_string(w->trx.usbVendor) + " " + std::to_string(w->trx.usbTransceiver) + " " +
                std::to_string(w->trx.usbReceiverS1) + " " + std::to_string(w->trx.usbReceiverS2);
       }},
      {"opt/set/filter.txt",
       [](Works* w) {
         // Turns on every filter row, so a reader that returned early would leave a string of ones
         // behind.
         for (FilterRow& r : w->config.filterTable) r.enabled = 1;
       },
       [](Works* w) {
         LoadTabFiltri(w);
         std::string s;
         for (const FilterRow& r : w->config.filterTable) s += std::to_string(r.enabled);
         return s;
       }},
      {"opt/set/ventola.txt", [](Works*) {},
       [](Works* w) {
         ReadVentolaFile(w, 0);
         return curveText(w, 0) + std::to_string(w->config.fanCurveCount);
       }},
      {"opt/set/ventolaSSB.txt", [](Works*) {},
       [](Works* w) {
         // Curve 0 is loaded first in both runs and from the same state, so a difference can come
         // only from the SSB file.
         ReadVentolaFile(w, 0);
         ReadVentolaFile(w, 1);
         return curveText(w, 1) + std::to_string(w->config.fanCurveSsbCount);
       }},
      {"opt/set/ventolaDIG.txt", [](Works*) {},
       [](Works* w) {
         ReadVentolaFile(w, 0);
         ReadVentolaFile(w, 2);
         return curveText(w, 2) + std::to_string(w->config.fanCurveDigCount);
       }},
      {"opt/set/antenna.txt",
       [](Works* w) {
         // Plants a count of 2 and an impossible lower edge of 7; both must be gone after the
         // refusal, as they are when there is no file.
         BandTableCopy t = GetBandTable(w);
         t.count = 2;
         t.rows[0].fstart = 7;
         PutBandTable(w, t);
       },
       [](Works* w) { return std::to_string(LoadTabConfig(w, 0)) + " " + bandTableText(w); }},
      {"opt/set/antenna_b7.txt", [](Works*) {},
       [](Works* w) { return std::to_string(LoadTabConfig(w, 7)) + " " + bandTableText(w); }},
      {"opt/set/name.txt", [](Works* w) { w->sys.unitName.set("old name"); },
       [](Works* w) {
         LoadNameVELMAR(w);
         return w->sys.unitName.str();
       }},
      {"opt/set/atu_ant2_b5.txt", [](Works* w) { SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, 10, 20}, 918, 1); },
       [](Works* w) {
         // The entry planted before this is valid, so the result shows whether the refused load
         // cleared the old memory.
         LoadTabAtu(w, 5, 1);
         return std::to_string(LoadTuneValFromTabRam(w, 918, 1).valid);
       }},
      {"opt/set/atu_ant1.txt", [](Works* w) { SaveTuneValsuTabRam(w, TuneMemEntry{1, 2, 30, 40}, 3130, 0); },
       [](Works* w) {
         LoadTabAtu(w, 0, 0);
         return std::to_string(LoadTuneValFromTabRam(w, 3130, 0).valid);
       }},
      {"opt/set/tune_search.txt", [](Works* w) { w->tuner.tuneProcedure = 1; },
       [](Works* w) {
         LoadTuneProcedure(w);
         return std::to_string(w->tuner.tuneProcedure.load());
       }},
      {"opt/set/config_offset.txt", [](Works* w) { w->amp.kostForw = 1; },
       [](Works* w) {
         LoadConfigOffsetFile(w);
         return std::to_string(w->amp.kostPwrIn) + " " + std::to_string(w->amp.kostForw) + " " +
                std::to_string(w->amp.kostRefl);
       }},
      {"opt/set/config.txt", [](Works*) {},
       [](Works* w) {
         ReadConfigFile(w);
         return std::to_string(w->config.configCount);
       }},
      {"etc/network/interfaces", [](Works*) { snprintf(Gateway, sizeof Gateway, "10.0.0.1"); },
       [](Works*) { return std::to_string(ReadLanParam()) + " gateway '" + Gateway + "'"; }},
  };
  // The network entry works on the global Gateway, which no new station replaces. Its before
  // function therefore sets the old address again ahead of each run.
  for (const Reader& r : readers) {
    std::string abs = "/" + std::string(r.rel);
    remove(r.rel);
    // The reference run: what the reader decides with no file at the path is what each refusal
    // must arrive at.
    auto missing = makeStation();
    r.before(&missing->works);
    std::string without = r.read(&missing->works);
    // config_offset.txt is written when missing; the others stay absent.
    remove(r.rel);
    // The second part is the reason the log must give. The two oversized files are reported with
    // their sizes, 2097152 and 1073741824 bytes.
    const std::pair<Kind, std::string> kinds[] = {
        {Kind::Fifo, "not a file but a FIFO"},
        {Kind::Directory, "not a file but a directory"},
        {Kind::ShortLines, "too large (" + std::to_string(shortLines().size()) + " bytes)"},
        {Kind::Sparse, "too large (" + std::to_string(SPARSE_SIZE) + " bytes)"},
    };
    for (const auto& [kind, text] : kinds) {
      // Each kind gets a station of its own, so nothing loaded in the round before can hide a
      // fault. w is pointed at it and must not be used once the round is over.
      auto st = makeStation();
      w = &st->works;
      place(r.rel, kind);
      // Both logs keep growing across rounds, so their lengths are noted here and only the text
      // added afterwards is examined.
      size_t seen = sys().size(), traced = err().size();
      r.before(w);
      EXPECT_EQ(r.read(w), without) << abs << " as " << text;
      std::string logged = sys().substr(seen);
      std::string line = "can't read " + abs + ": " + text;
      // The first match must exist; the search below then starts one character after it and must
      // find no second one.
      EXPECT_NE(logged.find(line), std::string::npos) << abs << " as " << text << "\n" << logged;
      // Said once, and nothing of the file traced row by row.
      EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << abs << "\n" << logged;
      // Tracing even a small part of the 524288 short lines would pass this bound, so it shows
      // that the content was not parsed.
      EXPECT_LT(err().size() - traced, 1024u) << abs << " as " << text << "\n" << err().substr(traced, 2000);
      // Refused, not replaced: what is there stays for the operator to see.
      struct stat s {};
      // lstat looks at the entry without opening it, so the check cannot block on the FIFO itself.
      ASSERT_EQ(lstat(root.path(r.rel).c_str(), &s), 0) << abs;
      bool same = kind == Kind::Fifo        ? S_ISFIFO(s.st_mode)
                  : kind == Kind::Directory ? S_ISDIR(s.st_mode)
                  : kind == Kind::Sparse    ? s.st_size == SPARSE_SIZE
                                            : s.st_size == static_cast<off_t>(shortLines().size());
      EXPECT_TRUE(same) << abs << " as " << text;
      // Frees the path for the next kind, which place() needs.
      remove(r.rel);
    }
  }
}

TEST_F(RefusedFiles, AStickFileThatTurnedIntoAFifoIsReportedAndNotCopied) {
  root.write("mnt/filters.txt", "1800000 2000000 1\n");
  root.write("opt/set/filter.txt", "; mine\n3500000 4000000 1\n");
  // The list has to be built first, because the check and the copy pick their file by its index in
  // that list.
  ASSERT_EQ(ListFile_Filter(w), 0);
  ASSERT_EQ(w->config.filterFileCount, 1);
  w->config.filterFileIdx = 0;
  // The regular file passes, so the refusal further down is due to the FIFO and not to the
  // content.
  ASSERT_EQ(VeryfyFilterFileUSB(w), 0);
  // Swapped between the list and the check, or between the check and the copy.
  unlink(root.path("mnt/filters.txt").c_str());
  ASSERT_EQ(mkfifo(root.path("mnt/filters.txt").c_str(), 0644), 0);
  EXPECT_EQ(VeryfyFilterFileUSB(w), 1);
  // Called although the check has just failed: the copy has to refuse by itself, as the file may
  // change after a check that passed.
  EXPECT_EQ(ApplyFilterFileUSB(w), -1);
  EXPECT_NE(sys().find("can't read /mnt/filters.txt: not a file but a FIFO"), std::string::npos) << sys();
  // The installed file must be intact down to its comment line, so the refusal has to come before
  // anything is written over it.
  EXPECT_EQ(root.read("opt/set/filter.txt"), "; mine\n3500000 4000000 1\n");
}

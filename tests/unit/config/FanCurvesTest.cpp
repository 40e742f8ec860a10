/*
 * Tests how the three fan-curve files are read and what takes over when one is missing or
 * unusable. Curve 0 is the main one from ventola.txt, 1 is SSB and 2 is DIG. An unusable main
 * curve gives way to the built-in rows, and an unusable SSB curve to the main one. The tests write
 * files, call readAll, then compare the rows in effect, their counts and the log text.
 */
#include <gtest/gtest.h>

#include "StationTest.h"
#include "config/FanCurves.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

class FanCurves : public StationTest {
 protected:
  // Ascending order matters: curve 0 has to be in place before curve 1, which may fall back to it.
  void readAll() {
    for (int c = 0; c < FAN_CURVES; c++) ReadVentolaFile(w, c);
  }
  using Rows = std::vector<std::pair<float, int>>;
  // Turns rows into pairs that gtest can compare with ==. Exact float comparison works because the
  // temperatures used are whole numbers, which a float holds exactly.
  Rows rows(int curve) {
    Rows out;
    for (const FanCurveRow& r : FanCurveRows(w, curve)) out.emplace_back(r.temperature, r.percent);
    return out;
  }
};

}  // namespace

TEST_F(FanCurves, MissingFilesGiveTheBuiltInCurveEverywhere) {
  readAll();
  const Rows builtIn = {{45.0f, 70}, {50.0f, 80}, {55.0f, 100}};
  EXPECT_EQ(rows(0), builtIn);
  EXPECT_EQ(rows(1), builtIn);
  EXPECT_EQ(rows(2), builtIn);
  EXPECT_EQ(w->config.fanCurveCount.load(), 3);
  EXPECT_EQ(w->config.fanCurveSsbCount.load(), 3);
  EXPECT_EQ(w->config.fanCurveDigCount.load(), 3);
  std::string fan = "->FAN :45.00: 70 \n->FAN :50.00: 80 \n->FAN :55.00: 100 \n";
  EXPECT_EQ(root.read("var/log/hfamp.stderr"), "Ventola File 0 not FOUND!!\n" + fan + "Ventola File 1 not FOUND!!\n" +
                                                   fan + "Ventola File 2 not FOUND!!\n" + fan);
  std::string sys = root.read("var/log/syslog.log");
  EXPECT_NE(sys.find("can't open /opt/set/ventola.txt"), std::string::npos);
  EXPECT_NE(sys.find("can't open /opt/set/ventolaDIG.txt"), std::string::npos);
}

// Tabs, spaces and CR LF are all accepted, and 90.7 becomes 90 because the fraction is cut off,
// not rounded.
TEST_F(FanCurves, RowsAsWrittenWithCommentsBlankLinesAndTruncatedPercentages) {
  root.write("opt/set/ventola.txt", "; temperature percent\n40 60\n60 90.7\n\n70\t100\r\n");
  root.write("opt/set/ventolaDIG.txt", "30 40\n");
  readAll();
  EXPECT_EQ(rows(0), (Rows{{40.0f, 60}, {60.0f, 90}, {70.0f, 100}}));
  EXPECT_EQ(w->config.fanCurveCount.load(), 3);
  // SSB missing: the main curve; DIG from its own file.
  EXPECT_EQ(rows(1), rows(0));
  EXPECT_EQ(rows(2), (Rows{{30.0f, 40}}));
  std::string err = root.read("var/log/hfamp.stderr");
  // Cuts the output where curve 1 begins, leaving what the main curve printed.
  EXPECT_EQ(err.substr(0, err.find("Ventola File 1")),
            "N 4 row - Ventola File 0 \n->t:40.00: 60 \n->t:60.00: 90 \n->t:70.00: 100 \n");
  EXPECT_EQ(root.read("var/log/syslog.log").find("ventola.txt:"), std::string::npos) << "a good file logs nothing";
}

// The four bad lines are "x", "hot very", "50" without a percentage and "55 nan". They cost only
// themselves: the rows for 40 and 60 remain and form a usable curve.
TEST_F(FanCurves, InvalidLinesAreSkippedAndCountedInOneLogLine) {
  root.write("opt/set/ventola.txt", "x\n40 60\nhot very\n50\n55 nan\n60 100\n");
  readAll();
  EXPECT_EQ(rows(0), (Rows{{40.0f, 60}, {60.0f, 100}}));
  std::string sys = root.read("var/log/syslog.log");
  EXPECT_NE(sys.find("/opt/set/ventola.txt: 4 lines are no fan-curve row, skipped"), std::string::npos) << sys;
  EXPECT_EQ(sys.find("not a usable fan curve"), std::string::npos);
}

TEST_F(FanCurves, AFileThatIsNoUsableCurveIsRejectedForTheBuiltInOne) {
  const Rows builtIn = {{45.0f, 70}, {50.0f, 80}, {55.0f, 100}};
  // Unlike a line that cannot be parsed, one readable row with a bad value rejects the whole file.
  // Equal temperatures (40 and 40) count as not ascending. The 100.5 case shows that the range is
  // tested before the fraction is cut, since 100 would pass.
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"x\n", "no valid row"},
      {";a\n;b\n", "no valid row"},
      {"", "no valid row"},
      {"40 60\n40 70\n", "temperatures not ascending"},
      {"50 60\n40 70\n", "temperatures not ascending"},
      {"40 60\n50 100.5\n", "a percentage outside 0..100"},
      {"40 -1\n", "a percentage outside 0..100"},
      {"40 60\n55 1e30\n", "a percentage outside 0..100"},
  };
  for (const Case& c : cases) {
    root.write("opt/set/ventola.txt", c.text);
    root.write("opt/set/ventolaSSB.txt", c.text);
    // Emptied for each case, so a message from an earlier one cannot satisfy the searches.
    root.write("var/log/syslog.log", "");
    readAll();
    EXPECT_EQ(rows(0), builtIn) << c.text;
    EXPECT_EQ(w->config.fanCurveCount.load(), 3) << c.text;
    // A rejected SSB curve falls back as a missing one does: to the main curve.
    EXPECT_EQ(rows(1), builtIn) << c.text;
    EXPECT_NE(root.read("var/log/syslog.log").find("/opt/set/ventolaSSB.txt: not a usable fan curve"), std::string::npos);
    std::string sys = root.read("var/log/syslog.log");
    EXPECT_NE(sys.find(std::string("/opt/set/ventola.txt: not a usable fan curve (") + c.why +
                       "), the built-in curve is used"),
              std::string::npos)
        << c.text << sys;
  }
  // No such curve: nothing read, nothing changed.
  ReadVentolaFile(w, 3);
  EXPECT_EQ(rows(0).size(), 3u);
}

// Here the main curve differs from the built-in one, so the test can tell which of them replaces
// the rejected SSB curve. The SSB rows fail because 60 is followed by 40.
TEST_F(FanCurves, AnSsbCurveRejectedLeavesTheOperatorsMainCurve) {
  root.write("opt/set/ventola.txt", "40 60\n60 90\n");
  root.write("opt/set/ventolaSSB.txt", "60 20\n40 90\n");
  readAll();
  EXPECT_EQ(rows(1), (Rows{{40.0f, 60}, {60.0f, 90}}));
  EXPECT_NE(root.read("var/log/syslog.log")
                .find("/opt/set/ventolaSSB.txt: not a usable fan curve (temperatures not ascending), the main curve is used"),
            std::string::npos);
}

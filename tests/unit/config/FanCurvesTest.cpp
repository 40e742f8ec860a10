#include <gtest/gtest.h>

#include "StationTest.h"
#include "config/FanCurves.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

class FanCurves : public StationTest {
 protected:
  void readAll() {
    for (int c = 0; c < FAN_CURVES; c++) ReadVentolaFile(w, c);
  }
  using Rows = std::vector<std::pair<float, int>>;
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

TEST_F(FanCurves, RowsAsWrittenWithCommentsBlankLinesAndTruncatedPercentages) {
  root.write("opt/set/ventola.txt", "; temperature percent\n40 60\n60 90.7\n\n70\t100\r\n");
  root.write("opt/set/ventolaDIG.txt", "30 40\n");
  readAll();
  EXPECT_EQ(rows(0), (Rows{{40.0f, 60}, {60.0f, 90}, {0.0f, 0}, {70.0f, 100}}));
  EXPECT_EQ(w->config.fanCurveCount.load(), 4);
  // SSB missing: the main curve; DIG from its own file.
  EXPECT_EQ(rows(1), rows(0));
  EXPECT_EQ(rows(2), (Rows{{30.0f, 40}}));
  std::string err = root.read("var/log/hfamp.stderr");
  EXPECT_EQ(err.substr(0, err.find("Ventola File 1")),
            "N 4 row - Ventola File 0 \n->t:40.00: 60 \n->t:60.00: 90 \n->t:0.00: 0 \n->t:70.00: 100 \n");
}

TEST_F(FanCurves, OnlyCommentsGiveACurveWithoutRows) {
  root.write("opt/set/ventola.txt", ";a\n;b\n");
  readAll();
  EXPECT_TRUE(rows(0).empty());
  EXPECT_EQ(w->config.fanCurveCount.load(), 0);
  // The fall-backs take the empty main curve as it is.
  EXPECT_TRUE(rows(1).empty());
  EXPECT_EQ(w->config.fanCurveSsbCount.load(), 0);
}

TEST_F(FanCurves, GarbageAndNumbersNoIntHoldsLoadAsRows) {
  root.write("opt/set/ventolaSSB.txt", "hot very\n55 1e30\n50 nan\n-1e30 -90.9\n");
  readAll();
  EXPECT_EQ(rows(1), (Rows{{0.0f, 0}, {55.0f, 0}, {50.0f, 0}, {-1e30f, -90}}));
  // Reading again replaces, never appends.
  ReadVentolaFile(w, 1);
  EXPECT_EQ(rows(1).size(), 4u);
  // No such curve: nothing read, nothing changed.
  ReadVentolaFile(w, 3);
  EXPECT_EQ(rows(0).size(), 3u);
}

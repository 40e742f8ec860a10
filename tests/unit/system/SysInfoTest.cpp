// The board's temperatures from the system image's command, read at most
// once a second, and the date text, formatted once a second.
#include <regex>

#include "StationTest.h"
#include "platform/Clock.h"
#include "system/SysInfo.h"

namespace {

class SysInfo : public StationTest {
 protected:
  int runs() const {
    int n = 0;
    for (const std::string& l : root.lines("var/log/commands.log")) n += l == "my_temp";
    return n;
  }
  // The next call reads again, as if a second had passed.
  void secondPassed() const { w->sys.cpuTempReadMs -= CPU_TEMP_INTERVAL_MS; }
  std::string sys() const { return root.read("var/log/syslog.log"); }
};

}  // namespace

TEST_F(SysInfo, TemperaturesFromBothLinesAtMostOnceASecond) {
  root.write("var/bench/board_temp", "61.5 58.0\n");
  ReadCPUTemp(w);
  EXPECT_FLOAT_EQ(w->sys.cpuTemp, 61.5f);
  EXPECT_FLOAT_EQ(w->sys.cpuTemp2, 58.0f);
  // Within the second the command is not run again and the values stand.
  root.write("var/bench/board_temp", "70.0 71.0\n");
  for (int i = 0; i < 5; i++) ReadCPUTemp(w);
  EXPECT_EQ(runs(), 1);
  EXPECT_FLOAT_EQ(w->sys.cpuTemp, 61.5f);
  secondPassed();
  ReadCPUTemp(w);
  EXPECT_EQ(runs(), 2);
  EXPECT_FLOAT_EQ(w->sys.cpuTemp, 70.0f);
  EXPECT_FLOAT_EQ(w->sys.cpuTemp2, 71.0f);
}

TEST_F(SysInfo, AFailingOrGarbledCommandKeepsTheLastValues) {
  root.write("var/bench/board_temp", "50.0 52.0\n");
  ReadCPUTemp(w);
  struct Case {
    const char* output;  // nullptr: the command fails
    float cpu, gpu;
  } cases[] = {
      {nullptr, 50.0f, 52.0f},
      {"", 50.0f, 52.0f},
      {"hot\ntemp=warm\n", 50.0f, 52.0f},
      // Only the first line is usable: it is taken, the second value stays.
      {"44.5\n", 44.5f, 52.0f},
      // The graphics value is the four characters after the label.
      {"40\ntemp=39.87'C\n", 40.0f, 39.8f},
  };
  for (const Case& c : cases) {
    if (c.output == nullptr) {
      root.failCommand("my_temp");
    } else {
      root.unfailCommand("my_temp");
      root.write("var/bench/out/my_temp", c.output);
    }
    secondPassed();
    ReadCPUTemp(w);
    EXPECT_FLOAT_EQ(w->sys.cpuTemp, c.cpu) << (c.output ? c.output : "fails");
    EXPECT_FLOAT_EQ(w->sys.cpuTemp2, c.gpu) << (c.output ? c.output : "fails");
  }
  // Failing is logged once, not at every reading; working again once.
  std::string log = sys();
  size_t first = log.find("my_temp failed");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("my_temp failed", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("my_temp works again"), std::string::npos) << log;
}

TEST_F(SysInfo, DateTextOncePerSecond) {
  ReadDataOra(w);
  EXPECT_TRUE(std::regex_match(w->sys.dateTimeText.str(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << w->sys.dateTimeText.str();
  // Two calls within one second format the text once: a text put there
  // meanwhile stays. (Retried if the second turns between the calls.)
  bool checked = false;
  for (int attempt = 0; attempt < 5 && !checked; attempt++) {
    time_t before = wallTime();
    ReadDataOra(w);
    w->sys.dateTimeText.set("kept");
    ReadDataOra(w);
    if (wallTime() != before) continue;
    EXPECT_EQ(w->sys.dateTimeText.str(), "kept");
    checked = true;
  }
  EXPECT_TRUE(checked);
  // The next second formats it again.
  time_t now = wallTime();
  while (wallTime() == now) sleepMs(20);
  ReadDataOra(w);
  EXPECT_NE(w->sys.dateTimeText.str(), "kept");
}

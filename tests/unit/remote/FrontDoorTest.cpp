#include <gtest/gtest.h>

#include <string>

#include "remote/FrontDoor.h"

// What connections without the password may log: each connection at most
// its share, all of them together at most the burst and then the rate; what
// is left out is counted and reported at most every report interval.
TEST(FrontDoorLog, LinesAreBoundedPerConnectionAndOverall) {
  DoorLogBudget b;
  uint64_t t = 1000000;
  // One connection: its share, then nothing more, however long it lasts.
  unsigned one = 0;
  unsigned admitted = 0;
  for (int i = 0; i < 100; i++) admitted += b.admit(one, t + static_cast<uint64_t>(i) * 1000) ? 1 : 0;
  EXPECT_EQ(admitted, DOOR_LOG_PER_CONNECTION);
  EXPECT_EQ(b.leftOut, 100 - DOOR_LOG_PER_CONNECTION);
  EXPECT_EQ(b.report(t + 100000), 100 - DOOR_LOG_PER_CONNECTION);
  EXPECT_EQ(b.report(t + 100001), 0u);  // said once

  // Many connections at once: the burst, then the rate.
  DoorLogBudget all;
  admitted = 0;
  for (int conn = 0; conn < 1000; conn++) {
    unsigned used = 0;
    admitted += all.admit(used, t) ? 1 : 0;
  }
  EXPECT_EQ(admitted, static_cast<unsigned>(DOOR_LOG_BURST));
  admitted = 0;
  for (int ms = 1; ms <= 10000; ms++) {
    unsigned used = 0;
    admitted += all.admit(used, t + static_cast<uint64_t>(ms)) ? 1 : 0;
  }
  EXPECT_NEAR(admitted, DOOR_LOG_RATE * 10, 1);

  // The count of what was left out: at once the first time, then no
  // oftener than the interval.
  uint64_t first = all.report(t + 10000);
  EXPECT_EQ(first, 1000 - static_cast<uint64_t>(DOOR_LOG_BURST) + 10000 - admitted);
  unsigned used = 0;
  EXPECT_FALSE(all.admit(used, t + 10000));  // the bucket is empty
  EXPECT_EQ(all.report(t + 10000 + DOOR_LOG_REPORT_MS - 1), 0u);
  EXPECT_EQ(all.report(t + 10000 + DOOR_LOG_REPORT_MS), 1u);
}

// The answer a standard client gets while another operator is served: the
// text frame the console reads, then a close frame with 1013 and "busy",
// both unmasked.
TEST(FrontDoorBusy, TheBusyAnswerAsTheConsoleReadsIt) {
  const std::string text = "{\"busy\":{\"since\":1767225600}}";
  std::string want = std::string("\x81") + static_cast<char>(text.size()) + text + std::string("\x88\x06\x03\xf5", 4) +
                     "busy";
  EXPECT_EQ(busyFrames(1767225600), want);
}

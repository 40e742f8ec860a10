#include <gtest/gtest.h>

#include <string>

#include "remote/FrontDoor.h"

// What connections without the password may log: each connection at most
// its share of details, each kind overall at most its burst and then its
// rate, the one kind never eating the other's; what is left out is counted
// and reported at most every report interval.
TEST(FrontDoorLog, LinesAreBoundedPerConnectionAndOverall) {
  const uint64_t t = 1000000;
  // One connection: its share of details, however long it lasts; its
  // events still go out.
  DoorLogBudget b;
  unsigned used = 0, admitted = 0;
  for (int i = 0; i < 100; i++) admitted += b.admit(used, t + static_cast<uint64_t>(i) * 1000, true) ? 1 : 0;
  EXPECT_EQ(admitted, DOOR_LOG_DETAILS_PER_CONNECTION);
  EXPECT_TRUE(b.admit(used, t + 100000, false));
  EXPECT_EQ(b.report(t + 100000), 100 - DOOR_LOG_DETAILS_PER_CONNECTION);
  EXPECT_EQ(b.report(t + 100001), 0u);  // said once

  struct {
    bool detail;
    double burst, rate;
  } kinds[] = {{false, DOOR_LOG_EVENT_BURST, DOOR_LOG_EVENT_RATE}, {true, DOOR_LOG_DETAIL_BURST, DOOR_LOG_DETAIL_RATE}};
  for (const auto& k : kinds) {
    // Many connections at once: the burst, then the rate.
    DoorLogBudget all;
    admitted = 0;
    for (int conn = 0; conn < 1000; conn++) {
      unsigned fresh = 0;
      admitted += all.admit(fresh, t, k.detail) ? 1 : 0;
    }
    EXPECT_EQ(admitted, static_cast<unsigned>(k.burst)) << k.detail;
    // The other kind is untouched by it.
    unsigned fresh = 0;
    EXPECT_TRUE(all.admit(fresh, t, !k.detail)) << k.detail;
    unsigned later = 0;
    for (int ms = 1; ms <= 10000; ms++) {
      fresh = 0;
      later += all.admit(fresh, t + static_cast<uint64_t>(ms), k.detail) ? 1 : 0;
    }
    EXPECT_NEAR(later, k.rate * 10, 1) << k.detail;
    // The count of what was left out: at once the first time, then no
    // oftener than the interval.
    EXPECT_EQ(all.report(t + 10000), 1000 - admitted + 10000 - later) << k.detail;
    fresh = 0;
    EXPECT_FALSE(all.admit(fresh, t + 10000, k.detail));
    EXPECT_EQ(all.report(t + 10000 + DOOR_LOG_REPORT_MS - 1), 0u);
    EXPECT_EQ(all.report(t + 10000 + DOOR_LOG_REPORT_MS), 1u);
  }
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

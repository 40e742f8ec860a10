#include <gtest/gtest.h>

#include <string>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "remote/ConsoleFacts.h"
#include "state/Works.h"

TEST(ConsoleFactsTest, RatingRelayAndTheTilesTexts) {
  TestRoot root;
  auto station = makeStation();
  Works* w = &station->works;
  struct Case {
    char model, cat;
    const char* rating;
    const char* relay;
  } cases[] = {{'0', '1', "\"rating\":60", "\"cat\":true"},
               {'1', '0', "\"rating\":120", "\"cat\":false"},
               // Not read from the controller yet: the panel's own default.
               {static_cast<char>(0xFF), '0', "\"rating\":60", "\"cat\":false"}};
  for (const Case& c : cases) {
    w->amp.ampModel = static_cast<uint8_t>(c.model);
    w->setup->EnableCAT = c.cat;
    std::string facts = ConsoleFacts(w);
    EXPECT_NE(facts.find(c.rating), std::string::npos) << facts;
    EXPECT_NE(facts.find(c.relay), std::string::npos) << facts;
    EXPECT_NE(facts.find("[\"HI SWR\",\"error\",3]"), std::string::npos) << facts;
  }
  // A text from the settings (the serial port's name on its tile) cannot
  // end the page's script or its string.
  SetErrorLine2(w, ERR_SERIAL_OPEN, "/dev/x\"</script><b>\\");
  std::string facts = ConsoleFacts(w);
  EXPECT_EQ(facts.find("</script>"), std::string::npos);
  EXPECT_NE(facts.find("\"/dev/x\\u0022\\u003c/script\\u003e\\u003cb\\u003e\\u005c\""), std::string::npos) << facts;
  std::string page = ConsolePageFor(w);
  EXPECT_NE(page.find("const STATION = " + facts + ";"), std::string::npos);
}

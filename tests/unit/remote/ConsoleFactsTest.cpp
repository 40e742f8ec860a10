#include <gtest/gtest.h>

#include <string>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "remote/ConsoleFacts.h"
#include "remote/Handshake.h"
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
    // The relay runs with its port open (a number of no file here).
    w->trx.catFD = c.cat == '1' ? 1000 : -1;
    std::string facts = ConsoleFacts(w);
    w->trx.catFD = -1;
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
  HandshakeState get;
  get.plainGet = true;
  get.path = "/";
  std::string page = plainGetResponse(get, facts);
  EXPECT_NE(page.find("<script type=\"application/json\" id=\"stationFacts\">" + facts + "</script>"), std::string::npos);
}

#include "RemoteFixture.h"

// The CAT relay's state reaches a standard client when it connects and
// whenever it changes, as one text frame; the legacy client gets none.
TEST_F(RemoteTest, TheCatRelaysStateIsToldToAStandardClientAsItChanges) {
  authorise();
  const std::string on = std::string("\x81\x0c") + "{\"cat\":true}";
  const std::string off = std::string("\x81\x0d") + "{\"cat\":false}";
  w->setup->EnableCAT = '1';
  struct Step {
    const char* what;
    bool standard, newConnection;
    int catFd;  // -1: the relay's port is closed
    std::string told;
  } steps[] = {
      {"a legacy client is told nothing", false, true, 5, ""},
      {"a standard client, at its first status", true, true, 5, on},
      {"nothing changed", true, false, 5, ""},
      {"the relay's port went", true, false, -1, off},
      {"still off", true, false, -1, ""},
      {"the next connection is told again", true, true, -1, off},
      {"back on", true, false, 5, on},
  };
  for (const Step& s : steps) {
    w->remote.clientStandard = s.standard ? 1 : 0;
    if (s.newConnection) w->remote.connectionSerial++;
    w->trx.catFD = s.catFd >= 0 ? catWrite : -1;
    sendConsoleLiveFacts(w);
    EXPECT_EQ(fromServer(), s.told) << s.what;
  }
  w->trx.catFD = catWrite;
}

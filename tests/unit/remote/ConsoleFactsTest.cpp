#include <gtest/gtest.h>

#include <string>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "remote/ConsoleFacts.h"
#include "state/Works.h"

// The facts go to a client that gave the password, never into the page.
TEST(ConsoleFactsTest, RatingAndRelayAsAFrame) {
  TestRoot root;
  auto station = makeStation();
  Works* w = &station->works;
  struct Case {
    char model, cat;
    const char* facts;
  } cases[] = {{'0', '1', "{\"facts\":{\"rating\":60,\"cat\":true}}"},
               {'1', '0', "{\"facts\":{\"rating\":120,\"cat\":false}}"},
               // Not read from the controller yet: the panel's own default.
               {static_cast<char>(0xFF), '0', "{\"facts\":{\"rating\":60,\"cat\":false}}"}};
  for (const Case& c : cases) {
    w->amp.ampModel = static_cast<uint8_t>(c.model);
    w->setup->EnableCAT = c.cat;
    // The relay runs with its port open (a number of no file here).
    w->trx.catFD = c.cat == '1' ? 1000 : -1;
    EXPECT_EQ(ConsoleFactsFrame(w), c.facts);
    w->trx.catFD = -1;
  }
}

#include "RemoteFixture.h"

namespace {

// The text frames the server wrote, by their key ("facts", "errors", ...).
std::vector<std::string> told(const std::string& wire, const char* key) {
  std::vector<std::string> out;
  for (const std::string& f : splitFrames(wire)) {
    size_t head = uint8_t(f[1]) == 126 ? 4 : 2;
    std::string text = f.substr(head);
    if (uint8_t(f[0]) == 0x81 && text.rfind(std::string("{\"") + key + "\":", 0) == 0) out.push_back(text);
  }
  return out;
}

}  // namespace

// Each of the console's frames reaches a standard client when it connects
// and whenever it changes, as one text frame; the legacy client gets none.
TEST_F(RemoteTest, TheConsolesFramesAreToldToAStandardClientAsTheyChange) {
  authorise();
  const std::string on = "{\"facts\":{\"rating\":60,\"cat\":true}}";
  const std::string off = "{\"facts\":{\"rating\":60,\"cat\":false}}";
  w->setup->EnableCAT = '1';
  w->amp.ampModel = '0';
  w->amp.statusAnswerMs = monoMs();
  struct Step {
    const char* what;
    bool standard, newConnection;
    int catFd;  // -1: the relay's port is closed
    std::vector<std::string> facts;
    size_t frames;  // every frame told
  } steps[] = {
      {"a legacy client is told nothing", false, true, 5, {}, 0},
      {"a standard client, at its first status: all six", true, true, 5, {on}, 6},
      {"nothing changed", true, false, 5, {}, 0},
      {"the relay's port went", true, false, -1, {off}, 1},
      {"still off", true, false, -1, {}, 0},
      {"the next connection is told everything again", true, true, -1, {off}, 6},
      {"back on", true, false, 5, {on}, 1},
  };
  for (const Step& s : steps) {
    w->remote.clientStandard = s.standard ? 1 : 0;
    if (s.newConnection) w->remote.connectionSerial++;
    w->trx.catFD = s.catFd >= 0 ? catWrite : -1;
    sendConsoleLiveFacts(w);
    std::string wire = fromServer();
    EXPECT_EQ(told(wire, "facts"), s.facts) << s.what;
    EXPECT_EQ(splitFrames(wire).size(), s.frames) << s.what;
  }
  // A change of the frequency or of the list is told on its own.
  w->core.frequency = 7100000;
  sendConsoleLiveFacts(w);
  std::vector<std::string> trx = told(fromServer(), "trx");
  ASSERT_EQ(trx.size(), 1u);
  EXPECT_EQ(trx[0], "{\"trx\":{\"freq\":7100000,\"tx\":false,\"ampTx\":false}}");
  w->alarms.startupMute = 0;
  AddErrore(w, ERR_PWR_IN);
  sendConsoleLiveFacts(w);
  std::vector<std::string> errors = told(fromServer(), "errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("\"lines\":[\"PWR IN\",\"error\"]"), std::string::npos) << errors[0];
  // The controller's link falls silent: said once a second, with how long.
  struct Silence {
    uint64_t ageMs;
    const char* told;
  } silences[] = {{3500, "{\"ampLink\":{\"live\":false,\"silentS\":3}}"},
                  {4200, "{\"ampLink\":{\"live\":false,\"silentS\":4}}"},
                  {4700, nullptr},
                  {10, "{\"ampLink\":{\"live\":true}}"}};
  for (const Silence& q : silences) {
    w->amp.statusAnswerMs = monoMs() - q.ageMs;
    sendConsoleLiveFacts(w);
    std::vector<std::string> link = told(fromServer(), "ampLink");
    EXPECT_EQ(link, q.told ? std::vector<std::string>{q.told} : std::vector<std::string>{}) << q.ageMs;
  }
  w->trx.catFD = catWrite;
}

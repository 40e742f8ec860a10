/*
 * Checks the JSON texts the server builds for the console and the commands it takes back. The
 * first tests hand plain values to the error, tune and JSON functions and compare the exact text
 * or the parsed members. The later ones run on a fixture with an authorised standard client: a
 * masked text frame goes in, and the test then looks at the settings, the CAT port and the frames
 * written back. The spectrum settings tie these together, because the source and the transceiver's
 * frequency decide where the line lies, and click-to-tune accepts only a frequency on that line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RemoteFixture.h"
#include "alarms/ErrorList.h"
#include "remote/ConsoleErrors.h"
#include "remote/ConsoleSpectrum.h"
#include "remote/ConsoleTune.h"
#include "remote/Frames.h"
#include "remote/Json.h"
#include "state/TrxAccess.h"
#include "state/Works.h"

namespace {

// Builds an active error as the list would hold it, with marks and both texts from the definition
// of the code. The entry owns its text buffers, so a test can overwrite a line without touching
// ERROR_DEFS.
ConsoleErrorItem item(int code) {
  ConsoleErrorItem e{code, {}};
  e.entry.marks = ERROR_DEFS[code].marks;
  snprintf(e.entry.line1, sizeof e.entry.line1, "%s", ERROR_DEFS[code].line1);
  snprintf(e.entry.line2, sizeof e.entry.line2, "%s", ERROR_DEFS[code].line2);
  return e;
}

// The codes in the order the list shows them.
std::vector<int> order(const std::string& json) {
  std::vector<int> codes;
  // Searching on from at + 1 finds the next item. The key with its quotes and colon is 7
  // characters, so substr(at + 7) starts at the number and stoi stops at the comma after it.
  for (size_t at = json.find("\"code\":"); at != std::string::npos; at = json.find("\"code\":", at + 1))
    codes.push_back(std::stoi(json.substr(at + 7)));
  return codes;
}

}  // namespace

// The severity decides the group and the arrival decides the place within it. In the row with four
// errors, 17 arrived first but is shown last, and 22 stays ahead of 3 because the numbers
// themselves play no part.
TEST(ConsoleErrorsTest, EveryActiveErrorMostSevereFirstWithThePanelsTexts) {
  // Handed over separately from the active list, so that a tune's trip can be shown with its texts
  // even when the list does not hold it at that moment.
  ErrorEntry swr = item(ERR_HIGH_SWR).entry;
  ConsoleErrorItem comm = item(ERR_COMM);
  // The link gave up a status poll: the panel's tile reads "Comm" "Err ST".
  snprintf(comm.entry.line2, sizeof comm.entry.line2, "Err ST");
  struct Case {
    const char* what;
    std::vector<ConsoleErrorItem> active;  // oldest first
    bool tuning;
    unsigned trips;
    std::vector<int> shown;
  } cases[] = {
      {"none", {}, false, 0, {}},
      {"a trip, then the link silent: the warning comes second", {item(ERR_HIGH_SWR), comm}, false, 0, {1, 4}},
      {"the warning first, then a trip: the trip still leads", {comm, item(ERR_HIGH_SWR)}, false, 0, {1, 4}},
      {"errors, then protection warnings, then the rest, each in order of arrival",
       {item(ERR_CMD_UNAVAILABLE), item(ERR_TEMP1_WARN), item(ERR_TEMP2_ALARM), item(ERR_PWR_IN)},
       false,
       0,
       {22, 3, 23, 17}},
      {"a tune's trip, active now", {comm, item(ERR_HIGH_SWR)}, true, 3, {1, 4}},
      {"a tune's trips, none active at this moment: still shown", {comm}, true, 5, {1, 4}},
      {"a tune without trips shows none", {comm}, true, 0, {4}},
  };
  for (const Case& c : cases) {
    std::string json = ConsoleErrorsJson(c.active, c.tuning, c.trips, swr);
    EXPECT_EQ(order(json), c.shown) << c.what << ": " << json;
    EXPECT_EQ(json.rfind("{\"errors\":[", 0), 0u) << json;
  }
  std::string both = ConsoleErrorsJson({item(ERR_HIGH_SWR), comm}, false, 0, swr);
  EXPECT_EQ(both,
            "{\"errors\":[{\"code\":1,\"lines\":[\"HI SWR\",\"error\"],\"error\":true,\"tune\":false},"
            "{\"code\":4,\"lines\":[\"Comm\",\"Err ST\"],\"error\":false,\"tune\":false}]}");
  // The tune's trips: one item, the same whether the trip is active at the moment or not (no flicker).
  std::string a = ConsoleErrorsJson({item(ERR_HIGH_SWR)}, true, 7, swr);
  // The list is empty here, yet the text must equal the one with the trip active. The count of 7
  // trips alone keeps the item in place while the trip comes and goes during the search.
  std::string b = ConsoleErrorsJson({}, true, 7, swr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, "{\"errors\":[{\"code\":1,\"lines\":[\"HI SWR\",\"error\"],\"error\":true,\"tune\":true,\"trips\":7}]}");
  // A text from the settings (the serial port's name) is escaped.
  ConsoleErrorItem open = item(ERR_SERIAL_OPEN);
  snprintf(open.entry.line2, sizeof open.entry.line2, "/dev/x\"</script>");
  EXPECT_NE(ConsoleErrorsJson({open}, false, 0, swr).find("\"/dev/x\\u0022\\u003c/script\\u003e\""), std::string::npos);
}

// Numbers turn into words for the page: procedure C is Complete and W is Wide, mode 1 is CL and 2
// is LC, an swr of 100 reads trip, and a best of 0 reads "--". Time is given in seconds with one
// decimal, so 4249 ms becomes 4.2.
TEST(ConsoleTuneTest, TheSearchByNameWhileItRunsAndItsResultAfter) {
  const TuneProgress running{.running = true,
                             .procedure = 'C',
                             .samples = 26,
                             .swr = 100.0f,
                             .best = 1.31f,
                             .l = 12,
                             .c = 40,
                             .mode = 1,
                             .trips = 3,
                             .elapsedMs = 4249};
  // The copy keeps the swr of 100, so its absence from the expected text shows that the reading is
  // told only while the search runs; the ended field takes its turn afterwards.
  TuneProgress done = running;
  done.running = false;
  done.procedure = 'W';
  done.ended = 1;
  done.samples = 146;
  done.best = 1.08f;
  done.mode = 2;
  done.elapsedMs = 9700;
  // Ended 2 is a stopped search. With no best value the other results are still told, among them
  // l, c and the trips.
  TuneProgress stopped = done;
  stopped.ended = 2;
  stopped.best = 0;
  struct Case {
    TuneProgress p;
    const char* json;
  } cases[] = {
      {TuneProgress{}, "{\"tune\":{\"running\":false}}"},
      {running,
       "{\"tune\":{\"running\":true,\"search\":\"Complete\",\"samples\":26,\"swr\":\"trip\",\"best\":\"1.31\","
       "\"l\":12,\"c\":40,\"network\":\"CL\",\"trips\":3,\"seconds\":4.2}}"},
      {done,
       "{\"tune\":{\"running\":false,\"search\":\"Wide\",\"ended\":\"done\",\"samples\":146,\"best\":\"1.08\","
       "\"l\":12,\"c\":40,\"network\":\"LC\",\"trips\":3,\"seconds\":9.7}}"},
      {stopped,
       "{\"tune\":{\"running\":false,\"search\":\"Wide\",\"ended\":\"stopped\",\"samples\":146,\"best\":\"--\","
       "\"l\":12,\"c\":40,\"network\":\"LC\",\"trips\":3,\"seconds\":9.7}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleTuneJson(c.p), c.json);
}

// Flat objects, and objects within only as deep as the caller asks.
TEST(JsonTest, FlatObjectsAndNestingOnlyAsAsked) {
  struct Case {
    const char* text;
    int nesting;
    bool ok;
    size_t members;
  } cases[] = {
      {"{\"qsy\":14074000}", 0, true, 1},
      {" { \"spectrum\" : \"off\" , \"divide\": 4 } ", 0, true, 2},
      {"{\"a\":true,\"b\":false,\"c\":null,\"d\":-1.5e3,\"e\":\"\\u0041\\\"\"}", 0, true, 5},
      {"{}", 0, true, 0},
      {"{\"qsy\":{\"hz\":1}}", 0, false, 0},
      {"{\"qsy\":[1]}", 0, false, 0},
      {"{\"qsy\":14074000", 0, false, 0},
      {"{\"qsy\":14074000}x", 0, false, 0},
      {"{\"qsy\":1e999}", 0, false, 0},
      {"{\"qsy\":\"\\u00e9\"}", 0, false, 0},
      {"{\"q\":\"\x01\"}", 0, false, 0},
      {"{qsy:1}", 0, false, 0},
      {"", 0, false, 0},
      {"{\"press\":{\"button\":3,\"down\":true}}", 1, true, 1},
      {"{\"press\":{}}", 1, true, 1},
      {"{\"a\":{\"b\":{\"c\":1}}}", 1, false, 0},
      {"{\"a\":{\"b\":{\"c\":1}}}", 2, true, 1},
      {"{\"press\":{\"button\":3}", 1, false, 0},
      {"{\"press\":{\"button\":[3]}}", 1, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<JsonMember> m;
    std::string t = c.text;
    EXPECT_EQ(ParseFlatObject(reinterpret_cast<const uint8_t*>(t.data()), t.size(), m, c.nesting), c.ok) << c.text;
    EXPECT_EQ(m.size(), c.members) << c.text;
  }
  std::vector<JsonMember> m;
  std::string t = "{\"e\":\"\\u0041\\\"\",\"n\":-1.5e3,\"t\":true}";
  // Without the last argument no nesting is allowed, which is enough for this flat object.
  ASSERT_TRUE(ParseFlatObject(reinterpret_cast<const uint8_t*>(t.data()), t.size(), m));
  EXPECT_EQ(m[0].text, "A\"");
  EXPECT_EQ(m[1].number, -1500);
  EXPECT_TRUE(m[2].boolean);
  t = "{\"press\":{\"down\":false,\"button\":6}}";
  // The vector still holds three members from the parse before. Finding press at index 0 shows
  // that a parse replaces the old content instead of adding to it.
  ASSERT_TRUE(ParseFlatObject(reinterpret_cast<const uint8_t*>(t.data()), t.size(), m, 1));
  ASSERT_EQ(m[0].kind, JsonMember::Object);
  ASSERT_EQ(m[0].members.size(), 2u);
  EXPECT_EQ(m[0].members[0].key, "down");
  EXPECT_FALSE(m[0].members[0].boolean);
  EXPECT_EQ(m[0].members[1].number, 6);
  std::string out;
  // The last argument is the most decimals written, and trailing zeros are dropped: 187.5 with 3
  // stays 187.5. Infinity has no form in JSON and becomes null.
  JsonNumber(out, 13993937.5, 2);
  out += ',';
  JsonNumber(out, 187.5, 3);
  out += ',';
  JsonNumber(out, 1.0 / 0.0, 2);
  EXPECT_EQ(out, "13993937.5,187.5,null");
}

class ConsoleCommandTest : public RemoteTest {
 protected:
  // The base set-up has to run first, since it provides the station behind w. The rest makes every
  // condition for click-to-tune true: a standard client, a running serial source and a known
  // frequency on the first VFO.
  void SetUp() override {
    RemoteTest::SetUp();
    authorise();
    w->remote.clientStandard = 1;
    w->setup->spectrumSource = '0';
    w->setup->serialLinkEnable = '1';
    w->trx.statusDivide = 4;
    w->trxParams->frequency = 14074000;
    w->trxParams->activeVfo = 0;
  }
  // The refusals told to the client since the last look.
  std::vector<std::string> refusals() {
    // Reading takes all waiting frames off the wire, so a call also discards those that are not
    // refusals. Cutting at the first brace leaves the JSON without the frame header.
    std::vector<std::string> out;
    for (const std::string& f : splitFrames(fromServer()))
      if (f.find("{\"refused\":") != std::string::npos) out.push_back(f.substr(f.find('{')));
    return out;
  }
  // A JSON text frame as the page sends it.
  void command(const std::string& json) { EXPECT_EQ(act(maskedFrame(0x81, json)), FrameAction::Continue) << json; }
};

TEST_F(ConsoleCommandTest, SpectrumOffSendsNoLinesUntilASourceIsChosenOrTheNextConnection) {
  // A line goes out in pieces of 512 bytes, so 854 bytes make two frames (512 and 342). That is
  // why a shown line counts as 2 below.
  const std::vector<unsigned char> line(854, 100);
  auto lines = [&] {
    sendWebSockSerSpectrFrame(w, line.data(), static_cast<int>(line.size()));
    return splitFrames(fromServer()).size();
  };
  EXPECT_EQ(lines(), 2u);
  command("{\"spectrum\":\"off\"}");
  EXPECT_EQ(lines(), 0u);
  EXPECT_EQ(ConsoleSpectrumFrame(w), "{\"spectrum\":{\"source\":\"off\",\"divide\":4}}");
  command("{\"spectrum\":\"usb854\"}");
  EXPECT_EQ(lines(), 2u);
  // Choosing a source ends the off state and writes the settings too: usb854 is source 1 with
  // Enable1600 at 0.
  EXPECT_EQ(w->setup->spectrumSource.load(), '1');
  EXPECT_EQ(w->setup->Enable1600.load(), '0');
  command("{\"spectrum\":\"off\"}");
  // An unknown source is refused and changes nothing, so the spectrum stays off. The valid off
  // just before it adds no refusal, hence exactly one.
  command("{\"spectrum\":\"rainbow\"}");
  std::vector<std::string> r = refusals();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].find("\"command\":\"spectrum\""), std::string::npos) << r[0];
  EXPECT_EQ(lines(), 0u);
  // The next client (the legacy one among them) gets its lines.
  conn.awaitingPassword = true;
  // Puts the connection back to waiting for its password. Passing that step again must clear the
  // off state left by the client before.
  w->remote.clientAuthorized = 0;
  act(maskedFrame(0x81, "Secret42"));
  EXPECT_EQ(w->remote.clientAuthorized.load(), 1);
  EXPECT_EQ(lines(), 2u);
}

// The low end is the centre minus half the line. For 854 bins that is 14074000 - 427 * 187.5 =
// 13993937.5. For 1706 bins it is 14074000 - 853.5 * 93.75 = 13993984.375, written with two
// decimals as 13993984.38.
TEST_F(ConsoleCommandTest, WhereTheLinesBinsLieForEachSource) {
  struct Case {
    char source, enable1600;
    const char* json;
  } cases[] = {
      {'0', '0',
       "{\"spectrum\":{\"source\":\"serial\",\"running\":false,\"divide\":4,\"bins\":854,\"centre\":14074000,"
       "\"low\":13993937.5,\"binHz\":187.5}}"},
      {'1', '0',
       "{\"spectrum\":{\"source\":\"usb854\",\"running\":false,\"divide\":4,\"bins\":854,\"centre\":14074000,"
       "\"low\":13993937.5,\"binHz\":187.5}}"},
      {'1', '1',
       "{\"spectrum\":{\"source\":\"usb1706\",\"running\":false,\"divide\":4,\"bins\":1706,\"centre\":14074000,"
       "\"low\":13993984.38,\"binHz\":93.75}}"},
  };
  // SetUp switched the serial link on. With both the link and the FFT off, running is false for
  // each source, and the bins are still described.
  w->setup->serialLinkEnable = '0';
  w->setup->EnableFFT = '0';
  for (const Case& c : cases) {
    w->setup->spectrumSource = c.source;
    w->setup->Enable1600 = c.enable1600;
    EXPECT_EQ(ConsoleSpectrumFrame(w), c.json);
  }
  // The centre bin of the 854 is the transceiver's frequency.
  w->setup->spectrumSource = '0';
  SpectrumAxis a = ConsoleSpectrumAxis(w);
  EXPECT_DOUBLE_EQ(a.lowHz + 427 * a.binHz, 14074000);
}

TEST_F(ConsoleCommandTest, TheDividerIsAWholeNumberFrom1To1000) {
  struct Case {
    const char* json;
    int divide;  // after it; 0: refused, unchanged
  } cases[] = {{"{\"divide\":1}", 1},  {"{\"divide\":10}", 10},  {"{\"divide\":1000}", 1000},
               {"{\"divide\":0}", 0},  {"{\"divide\":1001}", 0}, {"{\"divide\":2.5}", 0},
               {"{\"divide\":-3}", 0}, {"{\"divide\":\"4\"}", 0}};
  for (const Case& c : cases) {
    // 7 is not among the values tried, so a refused command that changed the divider anyway would
    // show.
    w->trx.statusDivide = 7;
    command(c.json);
    EXPECT_EQ(w->trx.statusDivide.load(), c.divide ? c.divide : 7) << c.json;
    EXPECT_EQ(refusals().size(), c.divide ? 0u : 1u) << c.json;
  }
}

// The serial link's lines: the divider counts them for a standard client;
// the legacy client keeps every line.
TEST_F(ConsoleCommandTest, TheDividerCountsTheSerialLinksLinesForAStandardClient) {
  struct Case {
    bool standard;
    int divide, expected;
  } cases[] = {{true, 1, 40}, {true, 4, 10}, {true, 10, 4}, {false, 10, 40}};
  for (const Case& c : cases) {
    w->remote.clientStandard = c.standard ? 1 : 0;
    w->trx.statusDivide = c.divide;
    // Whatever count the previous case left: one full round first.
    for (int i = 0; i < 1000 && !SerialLineForClient(w); i++) {
    }
    // The loop above stopped right after a line that was let through, so the count starts at the
    // beginning of a round. Forty calls are then whole rounds: 10 lines with a divider of 4, and 4
    // with 10.
    int sent = 0;
    for (int i = 0; i < 40; i++) sent += SerialLineForClient(w) ? 1 : 0;
    EXPECT_EQ(sent, c.expected) << c.standard << " " << c.divide;
  }
}

// The word is FA for VFO 0 and FB for VFO 1, then the Hz padded to 11 digits. The line starts at
// 13993937.5, so 13993938 is just on it and 13993937 just off. Each refused row breaks one
// condition and must give one refusal and no CAT output.
TEST_F(ConsoleCommandTest, ClickToTuneSendsTheFrequencyWordOfTheActiveVfoWhenItIsOnTheLine) {
  enum Hold { NONE, SPECTRUM_OFF, LINK_STOPPED, CAT_CLOSED };
  struct Case {
    const char* what;
    std::string json;
    int vfo;
    Hold hold;
    std::string cat;  // what the CAT port gets; empty: refused
  } cases[] = {
      {"on the line", "{\"qsy\":14080000}", 0, NONE, "FA00014080000;"},
      {"the second VFO active", "{\"qsy\":14070000}", 1, NONE, "FB00014070000;"},
      {"the line's edge", "{\"qsy\":13993938}", 0, NONE, "FA00013993938;"},
      {"not a whole number of Hz", "{\"qsy\":14080000.5}", 0, NONE, ""},
      {"off the line", "{\"qsy\":7100000}", 0, NONE, ""},
      {"just below it", "{\"qsy\":13993937}", 0, NONE, ""},
      {"no number", "{\"qsy\":\"14080000\"}", 0, NONE, ""},
      {"no spectrum shown", "{\"qsy\":14080000}", 0, SPECTRUM_OFF, ""},
      {"its source sends no lines", "{\"qsy\":14080000}", 0, LINK_STOPPED, ""},
      {"the CAT relay down", "{\"qsy\":14080000}", 0, CAT_CLOSED, ""},
  };
  for (const Case& c : cases) {
    w->trxParams->activeVfo = c.vfo;
    // The three conditions are set anew from hold for each row, so a condition broken in one row
    // does not carry over to the next.
    w->remote.spectrumOff = c.hold == SPECTRUM_OFF ? 1 : 0;
    w->setup->serialLinkEnable = c.hold == LINK_STOPPED ? '0' : '1';
    w->trx.catFD = c.hold == CAT_CLOSED ? -1 : catWrite;
    command(c.json);
    EXPECT_EQ(toCat(), c.cat) << c.what;
    EXPECT_EQ(refusals().size(), c.cat.empty() ? 1u : 0u) << c.what;
  }
  w->trx.catFD = catWrite;
  // The legacy client's text frames are what they were: nothing moves.
  w->remote.clientStandard = 0;
  w->remote.spectrumOff = 0;
  command("{\"qsy\":14080000}");
  EXPECT_EQ(toCat(), "");
  EXPECT_EQ(FrequencyWord(0, 3600000), "FA00003600000;");
}

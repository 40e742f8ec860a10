// The console's JSON commands: what is read, what is refused, and what the
// station does with each on the server's thread.
#include <gtest/gtest.h>

#include "RemoteFixture.h"
#include "remote/ConsoleCommands.h"
#include "remote/RemoteKeying.h"

// A command has one member at the top, so {"a":1,"b":2} is refused as a whole. The object inside
// press takes button as a number and down as a boolean, in either order; another name or a deeper
// object refuses the command. In the refused rows the key and kind are fillers, since the loop
// compares them only when the row is valid.
TEST(ConsoleCommandParse, TheFormsTheConsoleSendsAndTheRestRefused) {
  struct Case {
    const char* text;
    bool valid;
    const char* key;
    ConsoleCommand::Kind kind;
  } cases[] = {
      {"{\"ptt\":true}", true, "ptt", ConsoleCommand::Bool},
      {" { \"ptt\" : false } ", true, "ptt", ConsoleCommand::Bool},
      {"{\"control\":\"antenna\"}", true, "control", ConsoleCommand::Text},
      {"{\"press\":{\"button\":3,\"down\":true}}", true, "press", ConsoleCommand::Object},
      {"{\"press\":{\"down\":false,\"button\":6}}", true, "press", ConsoleCommand::Object},
      {"{\"n\":-12}", true, "n", ConsoleCommand::Number},
      {"{\"ptt\":true", false, "", ConsoleCommand::None},
      {"{\"ptt\":true}x", false, "", ConsoleCommand::None},
      {"{\"ptt\":tru}", false, "", ConsoleCommand::None},
      {"{\"control\":\"an\\\"tenna\"}", false, "", ConsoleCommand::None},
      {"{\"press\":{\"button\":3,\"other\":1}}", false, "", ConsoleCommand::None},
      {"{\"n\":12345678901}", false, "", ConsoleCommand::None},
      {"{\"n\":1.5}", false, "", ConsoleCommand::None},
      {"{\"ptt\":null}", false, "", ConsoleCommand::None},
      {"{\"press\":{\"button\":true,\"down\":true}}", false, "", ConsoleCommand::None},
      {"{\"press\":{\"button\":{\"n\":3}}}", false, "", ConsoleCommand::None},
      {"{\"a\":1,\"b\":2}", false, "", ConsoleCommand::None},
      {"[1]", false, "", ConsoleCommand::None},
      {"", false, "", ConsoleCommand::None},
  };
  for (const Case& c : cases) {
    ConsoleCommand got = ParseConsoleCommand(c.text, strlen(c.text));
    EXPECT_EQ(got.valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(got.key, c.key) << c.text;
      EXPECT_EQ(got.kind, c.kind) << c.text;
    }
  }
  // The table stops at the kind of the member, so the values inside press are checked here, with
  // the flags that say both fields were present.
  const char* press = "{\"press\":{\"button\":3,\"down\":true}}";
  ConsoleCommand p = ParseConsoleCommand(press, strlen(press));
  EXPECT_TRUE(p.valid && p.hasButton && p.hasDown && p.down);
  EXPECT_EQ(p.button, 3);
}

// Starts from an authorised standard client with CAT enabled; the tests that expect a refusal or
// silence then switch off one condition.
class ConsoleCommands : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    authorise();
    w->remote.clientStandard = 1;
    w->setup->EnableCAT = '1';
  }
  // 0x81 is a final WebSocket text frame. Continue is expected even when the command is refused or
  // not understood, so a bad command does not end the connection.
  void command(const std::string& json) { EXPECT_EQ(act(maskedFrame(0x81, json)), FrameAction::Continue); }
};

TEST_F(ConsoleCommands, PressesControlsPanelAndPtt) {
  command("{\"press\":{\"button\":4,\"down\":true}}");
  // Buttons count from 1 and bits from 0: button 4 is 1u << 3, the value 8. Releases gather in a
  // word of their own.
  EXPECT_EQ(w->ui.remoteDown.load(), 1u << 3);
  command("{\"press\":{\"button\":4,\"down\":false}}");
  EXPECT_EQ(w->ui.remoteUp.load(), 1u << 3);
  // Nothing in this test carries the control out, so standby stays pending as 2 and the tune after
  // it is answered with a refusal.
  command("{\"control\":\"standby\"}");
  EXPECT_EQ(w->ui.controlAsked.load(), 2);
  command("{\"control\":\"tune\"}");
  EXPECT_NE(fromServer().find("the last control is still being done"), std::string::npos);
  command("{\"panel\":true}");
  EXPECT_EQ(w->remote.panelOpen.load(), 1);
  EXPECT_EQ(w->remote.panelOpens.load(), 1u);
  command("{\"ptt\":true}");
  EXPECT_EQ(toCat(), "TX;");
  command("{\"ptt\":false}");
  EXPECT_EQ(toCat(), "RX;");
  // Well-formed JSON with an unknown key: it is logged by its length, 15 bytes, and the connection
  // goes on.
  command("{\"reboot\":true}");
  EXPECT_NE(sys().find("console command of 15 bytes not understood"), std::string::npos);
}

TEST_F(ConsoleCommands, WithRemoteControlOffPressesAndControlsAreRefusedAndSaidSo) {
  w->remote.remoteControlOn = 0;
  command("{\"press\":{\"button\":4,\"down\":true}}");
  command("{\"control\":\"antenna\"}");
  EXPECT_EQ(w->ui.remoteDown.load(), 0u);
  EXPECT_EQ(w->ui.controlAsked.load(), 0);
  // One read collects both answers, so they are searched in the same text. The done field says
  // press for a button and the control's own name for a control.
  std::string told = fromServer();
  EXPECT_NE(told.find("{\"control\":{\"done\":\"press\",\"message\":\"remote control is off at the station\"}}"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("{\"control\":{\"done\":\"antenna\",\"message\":\"remote control is off at the station\"}}"),
            std::string::npos);
}

TEST_F(ConsoleCommands, TheLegacyClientsTextIsNotReadAsCommands) {
  w->remote.clientStandard = 0;
  command("{\"ptt\":true}");
  // The frame itself was accepted, as command() checks, yet no TX; went out and no path is keyed.
  EXPECT_EQ(toCat(), "");
  EXPECT_EQ(RemoteKeyedPath(w), KEY_PATH_NONE);
}

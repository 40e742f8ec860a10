// The owner of "the client keyed the transceiver": which words key, which
// path the release goes on, every end of a connection, the time-out, and
// what is never touched.
#include <gtest/gtest.h>

#include "RemoteFixture.h"
#include "remote/RemoteKeying.h"

// Sends keying words as a remote client would and watches which port the release comes out on. One
// table feeds the word classifier directly; the fixture tests pass whole frames through act(), so
// that the keyed path is noted on w, and then release, run the time-out or try push-to-talk. Each
// toCat() or toSerial() empties its pipe, so a check sees only what was written since the last
// one.
TEST(KeyingWords, TellKeyingFromReleaseAndFromOtherCommands) {
  struct Case {
    const char* text;
    // 1 keys, -1 releases, 0 is neither. In a list the last keying or release word decides: TX;RX;
    // gives -1 and RX;TX1; gives 1. A word counts only with its semicolon, so TX alone gives 0.
    int want;
  } cases[] = {
      {"TX;", 1},         {"TX0;", 1},     {"TX1;", 1},    {"TX2;", 1},       {"RX;", -1},
      {"FA;MD;", 0},      {"FA;TX;", 1},   {"TX;RX;", -1}, {"RX;TX1;", 1},    {" TX;", 1},
      {"TX", 0},          {"TXA;", 0},     {"TQ0500;", 0}, {"RXX;", 0},       {"XX;", 0},
      {"TU120;TX2;", 1},  {"", 0},         {";;", 0},       {"tx;", 1},        {"Rx;", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyingWords(c.text, strlen(c.text)), c.want) << c.text;
}

class RemoteKeying : public RemoteTest {};

TEST_F(RemoteKeying, TheClientsCatKeyingIsReleasedOnTheRelayWhenItsConnectionEnds) {
  authorise();
  EXPECT_EQ(act(legacyBinary("CATX;")), FrameAction::Continue);
  EXPECT_EQ(toCat(), "TX;");
  EXPECT_EQ(RemoteKeyedPath(w), KEY_PATH_CAT);
  releaseRemoteKeying(w, "heartbeat silence");
  EXPECT_EQ(toCat(), "RX;");
  EXPECT_EQ(toSerial(), "");
  EXPECT_EQ(RemoteKeyedPath(w), KEY_PATH_NONE);
  EXPECT_NE(sys().find("remote transmission released: RX; on the CAT relay (the client's connection ended: "
                       "heartbeat silence)"),
            std::string::npos)
      << sys();
  // Once: a second end finds nothing of the client's.
  releaseRemoteKeying(w, "again");
  EXPECT_EQ(toCat(), "");
}

TEST_F(RemoteKeying, SerialLinkKeyingIsReleasedOnTheSerialLink) {
  authorise();
  EXPECT_EQ(act(legacyBinary("SCTU120;TX2;")), FrameAction::Continue);
  EXPECT_EQ(toSerial(), "TU120;TX2;");
  releaseRemoteKeying(w, "connection reset");
  EXPECT_EQ(toSerial(), "RX;");
  EXPECT_EQ(toCat(), "");
}

TEST_F(RemoteKeying, WhatTheClientReleasedOrNeverKeyedIsNotTouched) {
  authorise();
  act(legacyBinary("CATX1;"));
  act(legacyBinary("CARX;"));
  act(legacyBinary("CAFA;"));
  // Empties the pipe of the three forwarded commands, so that the check after the release would
  // show an RX; of the server's own.
  toCat();
  releaseRemoteKeying(w, "closed by the client");
  EXPECT_EQ(toCat(), "");
  EXPECT_EQ(toSerial(), "");
  EXPECT_EQ(sys().find("remote transmission released"), std::string::npos);
}

TEST_F(RemoteKeying, WithTheRelayGoneTheReleaseTakesTheOtherPath) {
  authorise();
  act(legacyBinary("CATX;"));
  toCat();
  // Only the station's copy of the descriptor goes; the fixture keeps catWrite and still closes it
  // in TearDown.
  w->trx.catFD = -1;  // the relay stopped since
  releaseRemoteKeying(w, "station shutdown");
  EXPECT_EQ(toSerial(), "RX;");
  EXPECT_NE(sys().find("the CAT relay being closed"), std::string::npos) << sys();
}

TEST_F(RemoteKeying, TheTimeOutReleasesAndTellsTheConsole) {
  authorise();
  w->remote.clientStandard = 1;
  w->remote.txTimeoutS = 180;
  w->setup->EnableCAT = '1';
  const char* why = "";
  ASSERT_EQ(RemotePushToTalk(w, true, &why), 0) << why;
  EXPECT_EQ(toCat(), "TX;");
  uint64_t start = w->remote.keyed.sinceMs;
  // A keying word again while keyed does not restart the count.
  act(legacyBinary("CATX;"));
  EXPECT_EQ(w->remote.keyed.sinceMs, start);
  fromServer();
  // The tick takes the time as an argument, so nothing waits: 180 s is 180000 ms, and one
  // millisecond less must not release yet.
  RemoteKeyingTick(w, start + 179999);
  EXPECT_EQ(toCat(), "TX;");  // only the client's own word so far
  RemoteKeyingTick(w, start + 180000);
  EXPECT_EQ(toCat(), "RX;");
  std::string told = fromServer();
  EXPECT_NE(told.find("{\"keyed\":{\"on\":false,\"timeout\":180,\"why\":\"released: time-out after 180 s\"}}"),
            std::string::npos)
      << told;
}

TEST_F(RemoteKeying, PushToTalkNeedsTheRelay) {
  authorise();
  // Unlike a release, push-to-talk does not fall back to the serial link: it fails, and no path is
  // marked as keyed.
  w->trx.catFD = -1;
  const char* why = "";
  EXPECT_EQ(RemotePushToTalk(w, true, &why), -1);
  EXPECT_STREQ(why, "PTT needs the CAT relay, which is off");
  EXPECT_EQ(toSerial(), "");
  EXPECT_EQ(RemoteKeyedPath(w), KEY_PATH_NONE);
}

TEST_F(RemoteKeying, AChangedPasswordIsSeenByTheConnection) {
  EXPECT_EQ(act(maskedFrame(0x81, "Secret42")), FrameAction::Continue);
  EXPECT_FALSE(passphraseChanged(w, conn));
  w->remote.passphrase.set("Other123");
  EXPECT_TRUE(passphraseChanged(w, conn));
}

/*
 * Drives the handling of a remote client's WebSocket frames with hand-built frames, one at a time.
 * act() returns what becomes of the connection, and the tests then look at the bytes that left for
 * the CAT port, the serial link or the client, at the state in w->remote and at the log. A
 * connection starts behind the password; tests of later traffic call authorise() first. Reading an
 * output also empties it, so each check sees only what came since the last one. The rules for
 * moving the playback ring and for keeping client audio are called directly, without a frame.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstring>

#include "RemoteFixture.h"
#include "alarms/ErrorList.h"
#include "state/ErrorCodes.h"
#include "remote/ClientFrames.h"
#include "remote/Frames.h"
#include "tuner/TuneProgress.h"
#include "state/Works.h"

namespace {

// Builds a 24-byte configuration: "CF", two arbitrary bytes, then five 32-bit values with the high
// byte first. For example 24000 (0x5DC0) goes out as 00 00 5D C0.
std::string cfPayload(int32_t bitrate, int32_t compress, int32_t serverUs, int32_t clientUs, int32_t depth) {
  std::string p = "CF\x07\x09";
  for (int32_t v : {bitrate, compress, serverUs, clientUs, depth}) {
    // Shifting the unsigned copy keeps negative values well defined: -5 becomes FF FF FF FB.
    uint32_t u = static_cast<uint32_t>(v);
    p += static_cast<char>(u >> 24);
    p += static_cast<char>(u >> 16);
    p += static_cast<char>(u >> 8);
    p += static_cast<char>(u);
  }
  return p;
}

}  // namespace

TEST_F(RemoteTest, BeforeThePasswordEveryOtherFrameEndsTheConnection) {
  w->config.numBanco = 0;
  w->config.maxBank = 3;
  Bytes frames[] = {legacyBinary("CAFA;"), legacyBinary("STRUMOBANK"), legacyBinary("SC\x01\x02"),
                    legacyBinary("PAabc"),  legacyBinary(cfPayload(8000, 0, 20000, 20000, 5)),
                    legacyBinary("HB12345678"), maskedFrame(0x82, "STRUMOBANK"), maskedFrame(0x89, "ping")};
  for (const Bytes& f : frames) {
    // Set again for every frame, so that each one meets the gate as a connection's first frame and
    // not as the follower of a refused one.
    conn.awaitingPassword = true;
    EXPECT_EQ(act(f), FrameAction::End);
    EXPECT_EQ(w->remote.clientAuthorized, 0);
  }
  EXPECT_EQ(toCat(), "");
  EXPECT_EQ(toSerial(), "");
  EXPECT_EQ(fromServer(), "");
  // With maxBank at 3 a bank change would be possible, so a numBanco still at 0 shows that
  // STRUMOBANK was not carried out.
  EXPECT_EQ(w->config.numBanco, 0);
  // The CF frame in the list asks for 8000; the bit rate in force must not have moved.
  EXPECT_EQ(w->remote.audioCompressActive, 30000);
  EXPECT_NE(sys().find("frame 82 before the password"), std::string::npos);
  EXPECT_NE(sys().find("frame 89 before the password"), std::string::npos);
}

// Each case gives the stored passphrase, the text sent and the frame form. The comparison must
// count the length: "Secret42" with a trailing zero byte is nine bytes and is refused, though as a
// C string it would be equal. With no passphrase set nobody gets in, not even with an empty text.
TEST_F(RemoteTest, TheFirstTextFrameIsThePassword) {
  struct Case {
    const char* passphrase;
    std::string given;
    bool masked, accepted;
    const char* logged;
  } cases[] = {
      {"Secret42", "Secret42", false, true, "password accepted"},
      {"Secret42", "Secret42", true, true, "password accepted"},
      {"Secret42", "Secret4", false, false, "password refused"},
      {"Secret42", "Secret421", false, false, "password refused"},
      {"Secret42", std::string("Secret42\0", 9), false, false, "password refused"},
      {"", "", false, false, "no passphrase is set"},
      {"", "anything", true, false, "no passphrase is set"},
  };
  for (const Case& c : cases) {
    root.write("var/log/syslog.log", "");
    w->remote.passphrase.set(c.passphrase);
    w->remote.clientAuthorized = 0;
    w->remote.clientFd = server;
    // Values that show a change: -1 stands for no restart asked, and 77 is the chunk at which an
    // accepted client's playback has to begin.
    w->remote.playbackRestart = -1;
    w->remote.playbackWrite = 77;
    w->remote.playbackReady = 1;
    conn = ClientConnection{};
    // The older frame form: the length byte lacks the mask bit 0x80, yet four key bytes 1, 2, 3, 4
    // follow and the text is XORed with them. The 'S' of "Secret42" (0x53) is sent as 0x52.
    Bytes text = {0x81, static_cast<uint8_t>(c.given.size()), 1, 2, 3, 4};
    for (size_t i = 0; i < c.given.size(); i++) text.push_back(static_cast<uint8_t>(c.given[i] ^ (1 + i % 4)));
    FrameAction a = act(c.masked ? maskedFrame(0x81, c.given) : text);
    EXPECT_EQ(a, c.accepted ? FrameAction::Continue : FrameAction::End) << c.given;
    EXPECT_EQ(w->remote.clientAuthorized, c.accepted ? 1 : 0) << c.given;
    EXPECT_EQ(conn.refused, !c.accepted) << c.given;
    EXPECT_FALSE(conn.awaitingPassword);
    // A refused client must also give up its descriptor in the shared state, or other senders
    // would go on writing to it.
    EXPECT_EQ(w->remote.clientFd, c.accepted ? server : 0) << c.given;
    // A new client primes the jitter buffer afresh, from the next chunk.
    EXPECT_EQ(w->remote.playbackRestart, c.accepted ? 77 : -1) << c.given;
    EXPECT_EQ(w->remote.playbackReady, c.accepted ? 0 : 1) << c.given;
    std::string log = sys();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.given;
    // The passphrase must not reach the log. The empty one is left out because find("") matches at
    // position 0 in any string.
    if (*c.passphrase) {
      EXPECT_EQ(log.find(c.passphrase), std::string::npos);
    }
  }
}

// Both arguments come with their length, and a prefix must fail in either direction. "a" plus a
// zero byte against "a" is the case that padding the shorter side with zeros would wrongly call
// equal.
TEST(Passphrase, ComparisonOverTheLongerLength) {
  struct Case {
    std::string given, pass;
    bool same;
  } cases[] = {{"abc", "abc", true},           {"abc", "abd", false}, {"ab", "abc", false},
               {"abc", "ab", false},           {"", "", true},        {std::string("a\0", 2), "a", false},
               {std::string(115, 'z'), std::string(115, 'z'), true}};
  for (const Case& c : cases)
    EXPECT_EQ(samePassphrase(reinterpret_cast<const uint8_t*>(c.given.data()), c.given.size(), c.pass.c_str(),
                             c.pass.size()),
              c.same)
        << c.given << " / " << c.pass;
}

TEST_F(RemoteTest, CatTextGoesToTheCatPortExceptTheKeepAlive) {
  authorise();
  EXPECT_EQ(act(legacyBinary("CAFA;IF;")), FrameAction::Continue);
  EXPECT_EQ(act(legacyBinary("CAXX;")), FrameAction::Continue);
  EXPECT_EQ(act(maskedFrame(0x82, "CAMD2;")), FrameAction::Continue);
  // The "CA" prefix is taken off and the three frames' texts follow one another; nothing of "XX;"
  // is in between.
  EXPECT_EQ(toCat(), "FA;IF;MD2;");
  // A CAT port that fails ends the connection.
  close(catWrite);
  catWrite = -1;
  // The descriptor is closed but its number is still in use by the handler, so the write itself
  // fails, with errno 9 (EBADF). That ends the connection, unlike a catFD of -1 in the next test,
  // which only drops the text.
  EXPECT_EQ(act(legacyBinary("CAFA;")), FrameAction::End);
  EXPECT_NE(sys().find("TCP read Error 7a 9"), std::string::npos);
}

TEST_F(RemoteTest, CatTextWhileTheRelayIsDownIsDroppedAndTheClientStays) {
  authorise();
  // Counts the drop messages in the whole log, so the counts below add up from the moment the log
  // is emptied.
  auto dropLines = [&] {
    std::string log = sys();
    size_t n = 0;
    for (size_t at = log.find("CAT text from the client dropped"); at != std::string::npos;
         at = log.find("CAT text from the client dropped", at + 1))
      n++;
    return n;
  };
  root.write("var/log/syslog.log", "");
  w->trx.catFD = -1;
  for (const char* text : {"CAFA;", "CAIF;", "CAXX;", "CAMD;"}) EXPECT_EQ(act(legacyBinary(text)), FrameAction::Continue);
  EXPECT_EQ(dropLines(), 1u) << "one line while the relay is down";
  EXPECT_EQ(sys().find("TCP read Error 7a"), std::string::npos);
  EXPECT_EQ(ExistError(w, ERR_REMOTE_CAT), 0) << "nothing more is raised";
  // The relay back: the text goes through; down again: one more line.
  w->trx.catFD = catWrite;
  EXPECT_EQ(act(legacyBinary("CAFA;")), FrameAction::Continue);
  EXPECT_EQ(toCat(), "FA;");
  w->trx.catFD = -1;
  EXPECT_EQ(act(legacyBinary("CAFA;")), FrameAction::Continue);
  // The log was not emptied in between: one line from the first outage and one from the second. A
  // write that succeeds has to re-arm the message.
  EXPECT_EQ(dropLines(), 2u);
}

TEST_F(RemoteTest, RawBytesGoToTheSerialLink) {
  authorise();
  // The explicit length of 5 is needed because the data holds a zero byte, at which a plain C
  // string would end.
  EXPECT_EQ(act(legacyBinary(std::string("SC\x00\xff\x10", 5))), FrameAction::Continue);
  EXPECT_EQ(act(legacyBinary("PAblock")), FrameAction::Continue);
  EXPECT_EQ(toSerial(), std::string("\x00\xff\x10", 3) + "block");
  EXPECT_NE(err().find("S BUFFER WEB SERVER : block\n"), std::string::npos);
  close(serWrite);
  serWrite = -1;
  EXPECT_EQ(act(legacyBinary("SCx")), FrameAction::End);
  // The handler is called directly, so it can still be tried after the previous End. The codes 7a
  // and 8a in the log tell the SC path from the PA path.
  EXPECT_EQ(act(legacyBinary("PAx")), FrameAction::End);
  std::string log = sys();
  EXPECT_NE(log.find("TCP read Error 7a 9"), std::string::npos);
  EXPECT_NE(log.find("TCP read Error 8a 9"), std::string::npos);
}

TEST_F(RemoteTest, HeartbeatIsAnsweredWithItsOwnEightBytes) {
  authorise();
  // The literal is split because a hex escape takes every hex digit after it: "\xffabcd" would be
  // read as one number.
  std::string mine("\x00\x01\xfe\xff" "abcd", 8);
  EXPECT_EQ(act(legacyBinary("HB" + mine)), FrameAction::Continue);
  std::string got = fromServer();
  // Two header bytes, "HB", eight bytes of the server's time and the client's eight: 2 + 2 + 8 + 8
  // = 20. The header's 0x12 is the 18 bytes after it.
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got.substr(0, 4), std::string("\x82\x12HB", 4));
  EXPECT_EQ(got.substr(12), mine);
  // The microseconds are the second half of the time field, high byte first. The casts to uint8_t
  // keep bytes above 0x7F from being sign-extended.
  uint32_t usec = (uint8_t(got[8]) << 24) | (uint8_t(got[9]) << 16) | (uint8_t(got[10]) << 8) | uint8_t(got[11]);
  EXPECT_LT(usec, 1000000u);
  // Fewer bytes than eight: the rest of the field is zero.
  act(legacyBinary("HBxy"));
  EXPECT_EQ(fromServer().substr(12), std::string("xy\0\0\0\0\0\0", 8));
}

TEST_F(RemoteTest, AudioConfigurationIsAppliedAndEchoedAsSent) {
  authorise();
  int err = 0;
  w->remote.opusEncoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  // The cases are a sequence, not independent: depth and chunk lengths left by one are the
  // starting values of the next, so their order matters. At 48 kHz a length in microseconds
  // becomes frames as us * 48 / 1000: 20000 gives 960, 2500 gives 120, and 40000 would give 1920
  // but is held to 960.
  struct Case {
    int32_t bitrate, compress, serverUs, clientUs, depth;
    int active, captureFrames, clientFrames, depthAfter, changed;
    const char* logged;
  } cases[] = {
      {24000, 1, 20000, 10000, 12, 24000, 960, 480, 12, 1, nullptr},
      // The same depth again does not mark a change.
      {16000, 0, 5000, 2500, 12, 16000, 240, 120, 12, 0, nullptr},
      // A chunk longer than a ring slot is held to the slot.
      {16000, 0, 5000, 40000, 12, 16000, 240, 960, 12, 0, "audio chunk of 40000 us clamped to 960 frames"},
      // Raw audio to the client: no bit rate to set.
      {0, 0, 20000, 20000, 12, 0, 960, 960, 12, 0, nullptr},
      {-5, 0, 20000, 20000, 12, -5, 960, 960, 12, 0, "failed to set bitrate: invalid argument"},
      // Chunks of no frames and depths outside the ring are refused; the
      // values in force stay.
      {8000, 0, 40000, 0, 200, 8000, 960, 960, 12, 0, "refused"},
      {8000, 0, 20000, -20000, -1, 8000, 960, 960, 12, 0, "jitter buffer of -1 chunks refused"},
      // The product would pass 32 bits: still held to the slot.
      {8000, 0, 2000000000, 20000, 3, 8000, 960, 960, 3, 1, "audio chunk of 2000000000 us clamped to 960 frames"},
  };
  for (const Case& c : cases) {
    root.write("var/log/syslog.log", "");
    // Cleared before each case, so that a 1 afterwards can only come from this configuration.
    w->remote.bufferChanged = 0;
    std::string payload = cfPayload(c.bitrate, c.compress, c.serverUs, c.clientUs, c.depth);
    EXPECT_EQ(act(legacyBinary(payload)), FrameAction::Continue);
    EXPECT_EQ(w->remote.audioCompressActive, c.active) << c.bitrate;
    EXPECT_EQ(w->remote.audioCompress, c.compress);
    EXPECT_EQ(w->remote.chunkSamplesCapture, c.captureFrames) << c.serverUs;
    EXPECT_EQ(w->remote.chunkSamples, c.clientFrames) << c.clientUs;
    EXPECT_EQ(w->remote.bufferChunks, c.depthAfter) << c.depth;
    EXPECT_EQ(w->remote.bufferChanged, c.changed) << c.depth;
    // The echo is the first 20 bytes (0x14): the tag, its two bytes and four values. The fifth
    // value, the depth, is not sent back.
    EXPECT_EQ(fromServer(), std::string("\x82\x14", 2) + payload.substr(0, 20)) << c.bitrate;
    if (c.logged) {
      EXPECT_NE(sys().find(c.logged), std::string::npos) << c.logged;
    }
    // Asks the encoder itself, since the stored number alone would not show that the rate was set.
    if (c.bitrate > 0) {
      opus_int32 rate = 0;
      opus_encoder_ctl(w->remote.opusEncoder, OPUS_GET_BITRATE(&rate));
      EXPECT_EQ(rate, c.bitrate);
    }
  }
  // Without an encoder the audio stays raw, and the log says so.
  opus_encoder_destroy(w->remote.opusEncoder);
  w->remote.opusEncoder = nullptr;
  act(legacyBinary(cfPayload(24000, 0, 20000, 20000, 12)));
  EXPECT_EQ(w->remote.audioCompressActive, 0);
  EXPECT_NE(sys().find("failed to set bitrate: no encoder"), std::string::npos);
  // A short configuration is not read past its end, nor echoed.
  fromServer();
  // The reply to the previous configuration has been read away just before, so an empty output can
  // only speak for this frame.
  EXPECT_EQ(act(legacyBinary("CF\x01\x02")), FrameAction::Continue);
  EXPECT_EQ(fromServer(), "");
}

TEST_F(RemoteTest, EachKeptChunkMovesTheRingAndPlaybackIsReadyOnceItHoldsTheDepth) {
  w->setup->EnableWrite = '1';
  w->remote.playbackArmed = 1;
  w->remote.bufferChunks = 2;
  w->remote.playbackRead = 198;
  w->remote.playbackWrite = 198;
  w->remote.playbackRestart = -1;
  w->remote.playbackReady = 0;
  // The write position is a counter: it runs on past the ring's 200 slots,
  // each slot stamped with its chunk.
  struct Step {
    // With the reader at 198 and a depth of 2, write position 199 means one chunk held and not
    // ready; 200 means two, and ready.
    int write, ready;
  } steps[] = {{199, 0}, {200, 1}, {201, 1}};
  for (const Step& s : steps) {
    AdvancePlaybackRing(w, true);
    EXPECT_EQ(w->remote.playbackWrite, s.write);
    EXPECT_EQ(w->remote.playbackReady, s.ready) << s.write;
    // Chunk n lies in slot n % 200 and is stamped n + 1. Write position 201 has just stored chunk
    // 200, in slot 0, stamped 201.
    EXPECT_EQ(w->remote.slotChunk[(s.write - 1) % 200].load(), static_cast<uint32_t>(s.write));
  }
  EXPECT_EQ(w->remote.playbackRead, 198) << "the reader's position is the callback's alone";
  // Device closed, not armed, playback off: the ring does not move.
  AdvancePlaybackRing(w, false);
  w->remote.playbackArmed = 0;
  AdvancePlaybackRing(w, true);
  w->remote.playbackArmed = 1;
  w->setup->EnableWrite = '0';
  AdvancePlaybackRing(w, true);
  EXPECT_EQ(w->remote.playbackWrite, 201);
}

TEST_F(RemoteTest, AudioIsKeptOnlyWhilePlaybackIsArmedAndTheTransceiverTransmits) {
  // All three conditions must hold together, and transmit must be exactly 1: -1 does not count as
  // transmitting.
  struct Case {
    char enableWrite;
    int armed, transmit;
    bool kept;
  } cases[] = {{'1', 1, 1, true}, {'1', 1, 0, false}, {'1', 1, -1, false}, {'1', 0, 1, false}, {'0', 1, 1, false}};
  for (const Case& c : cases) {
    w->setup->EnableWrite = c.enableWrite;
    w->remote.playbackArmed = static_cast<uint8_t>(c.armed);
    w->trxParams->transmit = c.transmit;
    EXPECT_EQ(ClientAudioWanted(w), c.kept) << c.enableWrite << c.armed << c.transmit;
  }
  // The parameter record busy: the chunk is dropped, not waited for.
  w->paramLock->lock();
  EXPECT_FALSE(ClientAudioWanted(w));
  w->paramLock->unlock();
}

TEST_F(RemoteTest, PingCloseAndOtherFrames) {
  authorise();
  EXPECT_EQ(act(maskedFrame(0x89, "are you")), FrameAction::Continue);
  EXPECT_EQ(fromServer(), std::string("\x8a\x07" "are you", 9));
  EXPECT_EQ(act(maskedFrame(0x8A, "late pong")), FrameAction::Continue);
  EXPECT_EQ(act(legacyBinary("SPspectrum")), FrameAction::Continue);
  EXPECT_EQ(act(legacyBinary("ZZunknown")), FrameAction::Continue);
  EXPECT_EQ(act(maskedFrame(0x81, "XY0001200034")), FrameAction::Continue);
  // Once the client is in, a text frame is no longer taken as a password, so a wrong one does not
  // throw it out.
  EXPECT_EQ(act(maskedFrame(0x81, "later text")), FrameAction::Continue);
  EXPECT_EQ(fromServer(), "");
  EXPECT_NE(sys().find("wrong message type: 82"), std::string::npos);
  EXPECT_EQ(act(maskedFrame(0x88, "\x03\xe8" "bye")), FrameAction::End);
  // The close is answered with the client's status code alone, 03 E8 (1000, normal closure); the
  // reason text "bye" is left off.
  EXPECT_EQ(fromServer(), "\x88\x02\x03\xe8");
}

// RFC 6455: a control frame holds at most 125 bytes. The longest ping is
// answered whole; a longer one (the 16-bit form) fails the connection with
// a protocol-error close instead of a pong cut to 125 bytes.
TEST_F(RemoteTest, APingOver125BytesFailsTheConnection) {
  authorise();
  const std::string longest(125, 'p');
  EXPECT_EQ(act(maskedFrame(0x89, longest)), FrameAction::Continue);
  EXPECT_EQ(fromServer(), std::string("\x8a\x7d") + longest);
  const uint8_t key[4] = {0x10, 0x20, 0x30, 0x40};
  for (int opcode : {0x89, 0x8A, 0x88}) {
    // 0x80 | 126 is the mask bit with the marker for a 16-bit length, and 0, 126 is that length:
    // one byte more than a control frame may hold.
    Bytes frame = {static_cast<uint8_t>(opcode), 0x80 | 126, 0, 126, key[0], key[1], key[2], key[3]};
    for (size_t i = 0; i < 126; i++) frame.push_back(static_cast<uint8_t>('q' ^ key[i % 4]));
    EXPECT_EQ(act(frame), FrameAction::End) << opcode;
    // 03 EA is 1002, protocol error. Ping, pong and close are all held to the limit, so an
    // overlong close gets this code and not its own.
    EXPECT_EQ(fromServer(), "\x88\x02\x03\xea") << opcode;
  }
  EXPECT_NE(sys().find("control frame 89 of 126 bytes, above 125: connection failed"), std::string::npos);
}

TEST_F(RemoteTest, TextLengthThatDisagreesEndsTheConnection) {
  authorise();
  // The length byte says 126, but the frame is 14 bytes: less two header and four key bytes, 8 are
  // left for text. Those are the two numbers in the log line.
  Bytes frame = {0x81, 126, 0, 10};
  frame.resize(14, 0);
  EXPECT_EQ(act(frame), FrameAction::End);
  EXPECT_EQ(w->remote.clientAuthorized, 0);
  EXPECT_EQ(w->remote.clientFd, 0);
  EXPECT_NE(sys().find("wrong message length: is 126 instead of 8"), std::string::npos);
}

// A running tune's progress goes only to a client that asked for it with
// "TQ" (a client that knows no "TP" frame never meets one), as the text of
// tuner/TuneProgress.h; a new client starts without asking.
TEST_F(RemoteTest, TuneProgressGoesOnlyToAClientThatAskedForIt) {
  authorise();
  TuneProgress p{true, 'W', 41, 6.6f, 4.12f, 0, 93, 1};
  char text[48];
  int n = TuneProgressText(p, text, sizeof text);
  EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "1W 0041 06.60 04.12 000 093 CL;");
  sendWebSockTuneFrame(w, text, n);
  EXPECT_EQ(fromServer(), "");
  EXPECT_EQ(act(legacyBinary("TQ")), FrameAction::Continue);
  sendWebSockTuneFrame(w, text, n);
  // 0x21 is 33: "TP" and the 31 characters of the text.
  EXPECT_EQ(fromServer(), std::string("\x82\x21" "TP", 4) + text);
  EXPECT_EQ(sys().find("wrong message type"), std::string::npos);
  // The end, and what cannot fit the fields: clamped, never longer.
  p = TuneProgress{false, 'C', 123456, 250.0f, 0.0f, 511, -3, 3};
  n = TuneProgressText(p, text, sizeof text);
  EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "0C 9999 99.99 00.00 511 000 ByP;");
  // The next client has not asked.
  conn = ClientConnection{};
  conn.fd = server;
  w->remote.clientAuthorized = 0;
  act(maskedFrame(0x81, "Secret42"));
  // Without this check the silence below could merely mean that the client was not let in.
  ASSERT_EQ(w->remote.clientAuthorized.load(), 1);
  fromServer();
  // The sender is given w and not conn, so a fresh conn alone is not the point: the earlier
  // client's request must no longer count once the new one is accepted.
  sendWebSockTuneFrame(w, text, n);
  EXPECT_EQ(fromServer(), "");
}

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opus/opus.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "RemoteFixture.h"
#include "platform/Socket.h"
#include "remote/Frames.h"
#include "state/Works.h"

namespace {

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}

// A connected TCP pair on loopback: {the server's end, the client's end}.
// The client's receive buffer is set before it connects (its window).
std::pair<int, int> tcpPair(int clientReceiveBuffer) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(l, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
    close(l);
    return {-1, -1};
  }
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setsockopt(c, SOL_SOCKET, SO_RCVBUF, &clientReceiveBuffer, sizeof clientReceiveBuffer);
  if (connect(c, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(l);
    close(c);
    return {-1, -1};
  }
  int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
  return {s, c};
}

}  // namespace

TEST_F(RemoteTest, TaggedFramesOfTheSenders) {
  w->remote.clientAuthorized = 1;
  std::string status(58, 's');
  sendWebSockStatusFrame(w, status.c_str(), 58);
  EXPECT_EQ(fromServer(), std::string("\x82\x3c" "ST", 4) + status);
  sendWebSockCatFrame(w, "FA00014200000;", 14);
  EXPECT_EQ(fromServer(), std::string("\x82\x10" "CAFA00014200000;", 18));
  const unsigned char block[3] = {0, 0xA5, 0xFF};
  sendWebSockSerParFrame(w, block, 3);
  EXPECT_EQ(fromServer(), std::string("\x82\x05PA\x00\xa5\xff", 7));
  // A CAT answer longer than the short form goes out in the 16-bit form.
  std::string longAnswer(200, 'a');
  sendWebSockCatFrame(w, longAnswer.c_str(), 200);
  EXPECT_EQ(fromServer(), std::string("\x82\x7e\x00\xca" "CA", 6) + longAnswer);
}

TEST_F(RemoteTest, NothingIsSentWithoutAnAuthorisedClientNorWithTheLockBusy) {
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int16_t chunk[240 * 2] = {};
  w->remote.chunkSamplesCapture = 240;
  w->remote.audioCompressActive = 0;
  struct Sender {
    void (*send)(Works*, const unsigned char*, const int16_t*);
    const char* busy;
  } senders[] = {
      {[](Works* x, const unsigned char* b, const int16_t*) { sendWebSockStatusFrame(x, (const char*)b, 8); },
       "mutex cannot be locked d"},
      {[](Works* x, const unsigned char* b, const int16_t*) { sendWebSockCatFrame(x, (const char*)b, 8); },
       "mutex cannot be locked e"},
      {[](Works* x, const unsigned char* b, const int16_t*) { sendWebSockSerParFrame(x, b, 8); },
       "mutex cannot be locked c"},
      {[](Works* x, const unsigned char* b, const int16_t*) { sendWebSockSerSpectrFrame(x, b, 8); },
       "mutex cannot be locked a"},
      {[](Works* x, const unsigned char* b, const int16_t*) { sendWebSockHebFrame(x, b, 8); },
       "mutex cannot be locked hebframe 16 10"},
      {[](Works* x, const unsigned char* b, const int16_t*) { sendWebSockCfgFrame(x, b, 8); },
       "mutex cannot be locked cfgframe 16 10"},
      {[](Works* x, const unsigned char*, const int16_t* c) { sendWebSockAudioFrame(x, c); },
       "mutex cannot be locked h"},
  };
  // The lock is held elsewhere: without a client no sender even tries it.
  w->sendLock->lock();
  w->remote.clientAuthorized = 0;
  for (const Sender& s : senders) s.send(w, bytes, chunk);
  EXPECT_EQ(fromServer(), "");
  EXPECT_EQ(sys().find("mutex cannot be locked"), std::string::npos);
  // With a client, a frame that cannot have the lock is dropped and logged.
  w->remote.clientAuthorized = 1;
  for (const Sender& s : senders) {
    s.send(w, bytes, chunk);
    EXPECT_NE(sys().find(s.busy), std::string::npos) << s.busy;
  }
  w->sendLock->unlock();
  EXPECT_EQ(fromServer(), "");
}

TEST_F(RemoteTest, SpectrumLineInPiecesOf512Bytes) {
  w->remote.clientAuthorized = 1;
  struct Case {
    int length;
    std::vector<uint32_t> offsets;
  } cases[] = {{1024, {0, 512}}, {1000, {0, 512}}, {512, {0}}, {1706, {0, 512, 1024, 1536}}, {0, {}}};
  std::vector<unsigned char> line(2048);
  for (size_t i = 0; i < line.size(); i++) line[i] = static_cast<unsigned char>(i * 7 + 1);
  for (const Case& c : cases) {
    sendWebSockSerSpectrFrame(w, line.data(), c.length);
    std::vector<std::string> frames = splitFrames(fromServer());
    ASSERT_EQ(frames.size(), c.offsets.size()) << c.length;
    for (size_t k = 0; k < frames.size(); k++) {
      const std::string& f = frames[k];
      ASSERT_EQ(f.size(), 526u);
      EXPECT_EQ(f.substr(0, 6), std::string("\x82\x7e\x02\x0aSP", 6));
      EXPECT_EQ(be32(f, 6), uint32_t(c.length));
      EXPECT_EQ(be32(f, 10), c.offsets[k]);
      int valid = std::min(512, c.length - int(c.offsets[k]));
      EXPECT_EQ(f.substr(14, size_t(valid)), std::string(line.begin() + c.offsets[k], line.begin() + c.offsets[k] + valid));
      // Past the line's end: zeros.
      EXPECT_EQ(f.substr(14 + size_t(valid)), std::string(size_t(512 - valid), '\0')) << c.length;
    }
  }
  // A line with no record to go with is not sent.
  sendWebSockSerSpectrFrame(nullptr, line.data(), 512);
}

TEST_F(RemoteTest, AudioChunkRawOrOpus) {
  w->remote.clientAuthorized = 1;
  int16_t chunk[480 * 2];
  for (int i = 0; i < 960; i++) chunk[i] = static_cast<int16_t>((i * 97) % 2000 - 1000);
  // Raw: 240 frames are 960 bytes, a frame of 966.
  w->remote.chunkSamplesCapture = 240;
  w->remote.audioCompressActive = 0;
  sendWebSockAudioFrame(w, chunk);
  std::string raw = fromServer();
  ASSERT_EQ(raw.size(), 966u);
  EXPECT_EQ(raw.substr(0, 6), std::string("\x82\x7e\x03\xc2SO", 6));
  EXPECT_EQ(memcmp(raw.data() + 6, chunk, 960), 0);
  // Opus: one packet the decoder takes back as 480 frames.
  int rc = 0;
  w->remote.opusEncoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &rc);
  ASSERT_EQ(rc, OPUS_OK);
  w->remote.chunkSamplesCapture = 480;
  w->remote.audioCompressActive = 30000;
  sendWebSockAudioFrame(w, chunk);
  std::string packet = fromServer();
  ASSERT_GT(packet.size(), 6u);
  size_t length = (size_t(uint8_t(packet[2])) << 8) | uint8_t(packet[3]);
  EXPECT_EQ(packet.size(), length + 4);
  EXPECT_EQ(packet.substr(4, 2), "SO");
  OpusDecoder* dec = opus_decoder_create(48000, 2, &rc);
  int16_t out[480 * 2];
  EXPECT_EQ(opus_decode(dec, reinterpret_cast<const unsigned char*>(packet.data() + 6),
                        static_cast<opus_int32>(packet.size() - 6), out, 480, 0),
            480);
  // A standard client (a browser) takes a short packet only in the short
  // form; the same packet as the legacy client gets it, above, otherwise.
  w->remote.clientStandard = 1;
  w->remote.audioCompressActive = 6000;
  opus_encoder_ctl(w->remote.opusEncoder, OPUS_SET_BITRATE(6000));
  sendWebSockAudioFrame(w, chunk);
  std::string small = fromServer();
  ASSERT_GT(small.size(), 4u);
  ASSERT_LE(small.size(), 127u);
  EXPECT_EQ(uint8_t(small[0]), 0x82);
  EXPECT_EQ(size_t(uint8_t(small[1])), small.size() - 2);
  EXPECT_EQ(small.substr(2, 2), "SO");
  EXPECT_EQ(opus_decode(dec, reinterpret_cast<const unsigned char*>(small.data() + 4),
                        static_cast<opus_int32>(small.size() - 4), out, 480, 0),
            480);
  w->remote.clientStandard = 0;
  w->remote.audioCompressActive = 30000;
  opus_decoder_destroy(dec);
  // An encoder error costs the chunk, told on standard error.
  w->remote.chunkSamplesCapture = 100;  // not an Opus frame size
  sendWebSockAudioFrame(w, chunk);
  EXPECT_EQ(fromServer(), "");
  EXPECT_NE(err().find("encode failed: invalid argument"), std::string::npos);
  opus_encoder_destroy(w->remote.opusEncoder);
  w->remote.opusEncoder = nullptr;
}

TEST_F(RemoteTest, ClosedConnectionTakesTheLockAndSendersStop) {
  w->remote.clientAuthorized = 1;
  closeClientSocket(w, &serverStream);
  server = -1;
  EXPECT_EQ(w->remote.clientAuthorized, 0);
  EXPECT_EQ(w->remote.clientFd, -1);
  char c;
  EXPECT_EQ(read(client, &c, 1), 0);  // the client sees the end
  // A sender that passed its test just before the close finds no socket.
  w->remote.clientAuthorized = 1;
  sendWebSockStatusFrame(w, "x", 1);
  EXPECT_EQ(sys().find("mutex cannot be locked"), std::string::npos);
}

TEST_F(RemoteTest, FramesFromManyThreadsNeverInterleave) {
  w->remote.clientAuthorized = 1;
  std::atomic<bool> stop{false};
  std::string wire;
  std::thread reader([&] {
    char buf[65536];
    while (!stop.load()) {
      struct pollfd p = {client, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(client, buf, sizeof buf);
      if (n > 0) wire.append(buf, size_t(n));
    }
    wire += drain(client);
  });
  std::vector<unsigned char> line(1706, 0x5C);
  std::string status(58, '#');
  std::thread spectrum([&] {
    for (int i = 0; i < 40; i++) sendWebSockSerSpectrFrame(w, line.data(), 1706);
  });
  std::thread supervisor([&] {
    for (int i = 0; i < 200; i++) sendWebSockStatusFrame(w, status.c_str(), 58);
  });
  spectrum.join();
  supervisor.join();
  stop = true;
  reader.join();
  int sp = 0, st = 0;
  for (const std::string& f : splitFrames(wire)) {
    if (f.substr(4, 2) == "SP") {
      EXPECT_EQ(f.size(), 526u);
      sp++;
    } else {
      EXPECT_EQ(f, std::string("\x82\x3c" "ST", 4) + status);
      st++;
    }
  }
  // Some may be dropped on a busy lock (logged); none is torn.
  EXPECT_GT(sp, 0);
  EXPECT_GT(st, 0);
}

TEST_F(RemoteTest, AClientThatStopsReadingCostsItsConnectionNotTheSender) {
  w->remote.clientAuthorized = 1;
  int small = 4096;
  setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(tcpSetSendTimeout(server, 100000), 0);
  std::string status(58, 's');
  int sent = 0;
  for (; sent < 20000; sent++) {
    sendWebSockStatusFrame(w, status.c_str(), 58);
    // Shut down: a further send fails at once.
    if (send(server, "", 0, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EPIPE) break;
  }
  EXPECT_LT(sent, 20000);
  EXPECT_NE(sys().find("connection ended"), std::string::npos);
  // The client reads what went out, then the end of the stream.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(client, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  EXPECT_EQ(n, 0);
  EXPECT_GT(got.size(), 0u);
}

// A client that reads too slowly: what waits unsent for it stays within
// the bound, the frames beyond it are dropped whole (logged once), the
// connection and the stream stay sound, and the producer is never held in
// a write (it would be cut by the send time-out and end the connection).
TEST_F(RemoteTest, AClientThatReadsTooSlowlyLosesWholeFramesNotItsStream) {
  auto [srv, cli] = tcpPair(4096);
  ASSERT_GE(srv, 0);
  ASSERT_EQ(tcpSetSendBuffer(srv, SEND_BACKLOG_MAX), 0);
  ASSERT_EQ(tcpSetSendTimeout(srv, 900000), 0);
  w->remote.clientFd = srv;
  PlainStream srvStream(srv);
  w->remote.clientStream = &srvStream;
  w->remote.clientAuthorized = 1;
  std::string status(58, 's');
  const int frames = 3000;  // 180 kB, far past the bound and the client's window
  for (int i = 0; i < frames; i++) sendWebSockStatusFrame(w, status.c_str(), 58);
  EXPECT_LE(tcpUnsent(srv), SEND_BACKLOG_MAX);
  EXPECT_GT(w->remote.sendDropped, 0u);
  std::string log = sys();
  EXPECT_EQ(log.find("connection ended"), std::string::npos) << log;
  size_t first = log.find("the client reads too slowly");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("the client reads too slowly", first + 1), std::string::npos) << log;

  // The client catches up: whole frames, then the next one goes out again.
  std::string wire;
  char buf[65536];
  for (uint64_t end = monoMs() + 30000; monoMs() < end;) {
    wire += drain(cli);
    if (tcpUnsent(srv) == 0) break;
    sleepMsUninterrupted(5);
  }
  wire += drain(cli);
  sendWebSockStatusFrame(w, status.c_str(), 58);
  struct pollfd p = {cli, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1);
  ssize_t n = read(cli, buf, sizeof buf);
  ASSERT_GT(n, 0);
  wire.append(buf, size_t(n));
  std::vector<std::string> got = splitFrames(wire);
  EXPECT_LT(got.size(), size_t(frames));
  for (const std::string& f : got) EXPECT_EQ(f, std::string("\x82\x3c" "ST", 4) + status);
  EXPECT_NE(sys().find("the client reads again"), std::string::npos);
  EXPECT_EQ(w->remote.sendDropped, 0u);
  w->remote.clientFd = server;
  w->remote.clientStream = &serverStream;
  close(srv);
  close(cli);
}

// The server's watch over what waits unsent: a client is given up only
// once its unsent data stayed above half the bound for the whole stall
// time; a dip below half starts the count afresh.
TEST(SendBacklog, StalledOnlyAfterStayingAboveHalfTheBound) {
  const int high = SEND_BACKLOG_MAX / 2 + 1, low = SEND_BACKLOG_MAX / 2;
  struct Step {
    const char* what;
    uint64_t at;
    int unsent;
    bool stalled;
  } steps[] = {
      {"nothing waits", 0, 0, false},
      {"above half from here", 100, high, false},
      {"still within the stall time", 100 + SEND_STALL_MS, SEND_BACKLOG_MAX, false},
      {"back to half: the count stops", 200 + SEND_STALL_MS, low, false},
      {"above again: counted from here", 300 + SEND_STALL_MS, high, false},
      {"not yet the stall time since", 200 + 2 * SEND_STALL_MS, high, false},
      {"past it", 301 + 2 * SEND_STALL_MS, high, true},
      {"a failed reading counts as nothing unsent", 400 + 2 * SEND_STALL_MS, -1, false},
  };
  SendBacklog backlog;
  for (const Step& s : steps) EXPECT_EQ(sendBacklogStalled(backlog, s.unsent, s.at), s.stalled) << s.what;
}

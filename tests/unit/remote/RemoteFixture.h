// A station record with a connected client: the server's end of a socket
// pair is clientFd, the test holds the client's end; the CAT and serial
// ports are pipes the test reads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StationTest.h"
#include "platform/ByteStream.h"
#include "remote/ClientFrames.h"
#include "remote/FrameReader.h"

using Bytes = std::vector<uint8_t>;

inline Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The legacy client's binary frame (unmasked, short or 16-bit form).
inline Bytes legacyBinary(const std::string& payload) {
  Bytes f = {0x82};
  if (payload.size() <= 125) {
    f.push_back(static_cast<uint8_t>(payload.size()));
  } else {
    f.push_back(126);
    f.push_back(static_cast<uint8_t>(payload.size() >> 8));
    f.push_back(static_cast<uint8_t>(payload.size()));
  }
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A frame with the mask bit set (short form), as a standard client sends.
inline Bytes maskedFrame(uint8_t b0, const std::string& payload) {
  const uint8_t key[4] = {0x5A, 0x01, 0xC3, 0x7E};
  Bytes f = {b0, static_cast<uint8_t>(0x80 | payload.size()), key[0], key[1], key[2], key[3]};
  for (size_t i = 0; i < payload.size(); i++) f.push_back(static_cast<uint8_t>(payload[i] ^ key[i % 4]));
  return f;
}

// Splits what the server wrote into frames (server frames are unmasked).
inline std::vector<std::string> splitFrames(const std::string& wire) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 2 <= wire.size()) {
    size_t n = uint8_t(wire[at + 1]), head = 2;
    if (n == 126) {
      n = (size_t(uint8_t(wire[at + 2])) << 8) | uint8_t(wire[at + 3]);
      head = 4;
    }
    out.push_back(wire.substr(at, head + n));
    at += head + n;
  }
  EXPECT_EQ(at, wire.size());
  return out;
}

class RemoteTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    server = sv[0];
    client = sv[1];
    int cat[2], ser[2];
    ASSERT_EQ(pipe2(cat, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(ser, O_CLOEXEC | O_NONBLOCK), 0);
    catRead = cat[0];
    catWrite = cat[1];
    serRead = ser[0];
    serWrite = ser[1];
    w->remote.clientFd = server;
    serverStream = PlainStream(server);
    w->remote.clientStream = &serverStream;
    w->trx.catFD = catWrite;
    w->trx.serFD = serWrite;
    w->remote.passphrase.set("Secret42");
    w->remote.bufferChunks = 10;
    conn.fd = server;
  }
  void TearDown() override {
    for (int fd : {server, client, catRead, catWrite, serRead, serWrite})
      if (fd >= 0) close(fd);
    StationTest::TearDown();
  }

  void authorise() {
    conn.awaitingPassword = false;
    w->remote.clientAuthorized = 1;
  }

  // Reads and acts on one whole frame, as the server's loop does.
  FrameAction act(Bytes frame) {
    FrameInfo f;
    EXPECT_EQ(scanFrame(frame.data(), frame.size(), f), FrameScan::Complete);
    EXPECT_EQ(f.total, frame.size());
    return dispatchFrame(w, conn, frame.data(), f);
  }

  // Everything waiting on fd now (writes before this call are complete).
  static std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  std::string fromServer() { return drain(client); }
  std::string toCat() { return drain(catRead); }
  std::string toSerial() { return drain(serRead); }

  int server = -1, client = -1, catRead = -1, catWrite = -1, serRead = -1, serWrite = -1;
  PlainStream serverStream{-1};
  ClientConnection conn;
};

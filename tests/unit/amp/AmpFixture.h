// A station for the link's tests: a fresh root, the record with its
// defaults, the start-up mute off (so errors reach the list), and the
// link's port replaced by a pipe whose far end the test reads.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StationTest.h"
#include "amp/LinQueue.h"
#include "platform/Log.h"
#include "state/CmdRing.h"
#include "state/Globals.h"
#include "state/Works.h"

class AmpTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    w->alarms.startupMute = 0;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    wireRead = fds[0];
    w->amp.linFD = fds[1];
    linearProcessStatus = 1;
    counterrortimeout = 0;
  }
  void TearDown() override {
    close(wireRead);
    close(w->amp.linFD);
    StationTest::TearDown();
  }

  // Everything written to the port since the last call.
  std::string sent() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(wireRead, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::vector<int> ring() const { return pending(); }
  void queue(std::initializer_list<int> codes) {
    for (int c : codes) IncPNTIn_CMDLinear(c, w);
  }

  int wireRead = -1;
};

// A station for the link's tests: a fresh root, the record with its
// defaults, the start-up mute off (so errors reach the list), and the
// link's port replaced by a pipe whose far end the test reads.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestRoot.h"
#include "amp/LinQueue.h"
#include "platform/Log.h"
#include "state/CmdRing.h"
#include "state/Globals.h"
#include "state/Works.h"

class AmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logQuietStderr(true);
    st = makeStation();
    w = &st->works;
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
    logQuietStderr(false);
  }

  // Everything written to the port since the last call.
  std::string sent() {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(wireRead, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::string err() const { return root.read("var/log/hfamp.stderr"); }
  std::string sys() const { return root.read("var/log/syslog.log"); }
  // The trace written since the last call.
  std::string newErr() {
    std::string all = err();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  std::vector<int> ring() const {
    int codes[CMD_QUEUE_SLOTS];
    int n = CopyQueuedCmds(w, codes, CMD_QUEUE_SLOTS);
    return std::vector<int>(codes, codes + n);
  }
  void queue(std::initializer_list<int> codes) {
    for (int c : codes) IncPNTIn_CMDLinear(c, w);
  }

  TestRoot root;
  std::unique_ptr<Station> st;
  Works* w = nullptr;
  int wireRead = -1;

 private:
  size_t seen_ = 0;
};

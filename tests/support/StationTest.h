// A test with a fresh station root and a record with every default set;
// the trace copy in the root is what the test reads, so the terminal
// stays quiet.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestRoot.h"
#include "platform/Log.h"
#include "state/Works.h"

// The codes waiting in the command ring, oldest first.
inline std::vector<int> pendingCodes(Works* w) {
  std::vector<int> out;
  for (int i = w->amp.cmdQueueHead; i != w->amp.cmdQueueTail; i = (i + 1) % CMD_QUEUE_SLOTS)
    out.push_back(w->amp.cmdQueue[i]);
  return out;
}

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logQuietStderr(true);
    station = makeStation();
    w = &station->works;
  }
  void TearDown() override { logQuietStderr(false); }

  // What the program wrote to standard error, and to the system log, so far.
  std::string err() const { return root.read("var/log/hfamp.stderr"); }
  std::string sys() const { return root.read("var/log/syslog.log"); }
  // The trace written since the last call.
  std::string newErr() {
    std::string all = err();
    std::string fresh = all.size() >= seenErr_ ? all.substr(seenErr_) : all;
    seenErr_ = all.size();
    return fresh;
  }
  void clearErr() const { root.write("var/log/hfamp.stderr", ""); }
  std::vector<int> pending() const { return pendingCodes(w); }
  void drain() const { w->amp.cmdQueueHead = w->amp.cmdQueueTail.load(); }

  TestRoot root;
  std::unique_ptr<Station> station;
  Works* w = nullptr;

 private:
  size_t seenErr_ = 0;
};

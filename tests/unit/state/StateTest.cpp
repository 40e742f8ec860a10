/*
 * Checks the station's shared state record: its default values and links, the command ring to the
 * amplifier, the one-byte mailbox to the front panel and the locked copy of the transceiver
 * parameters. Where a test needs another side, it plays that side with a thread of its own: a ring
 * consumer, a front panel or a lock holder. These threads work on the same record as the code
 * under test and are steered by atomic flags. Each is told to finish and joined before what it
 * collected is read. Tests that check log text create a TestRoot first and read the logs back
 * through it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "TestRoot.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Defaults.h"
#include "state/Globals.h"
#include "state/TinyMailbox.h"
#include "state/TrxAccess.h"
#include "state/Works.h"

// The values are expected straight from makeStation, before the test itself calls InitGlobalVar,
// so a new station has to come with its defaults already applied.
TEST(Defaults, InitGlobalVarSetsTheRecordsDefaults) {
  auto st = makeStation();
  Works* w = &st->works;
  EXPECT_EQ(w->core.running, 1u);
  EXPECT_EQ(w->core.redrawWorkImage, 1);
  EXPECT_EQ(w->core.tickUsec, 40000);
  EXPECT_EQ(w->core.viewType, 1);
  EXPECT_EQ(w->core.viewTypeSaved, -1);
  EXPECT_EQ(w->core.frequency, 14070000u);
  EXPECT_EQ(w->core.lastFrequency, 14070000u);
  EXPECT_EQ(w->core.bandRow, -1);
  EXPECT_EQ(w->amp.eeConfigByte, 0xFF);
  EXPECT_EQ(w->amp.ampModel, 0xFF);
  EXPECT_EQ(w->amp.fanPercentSent, -1);
  EXPECT_EQ(w->amp.ampBypass, 1);
  EXPECT_EQ(w->amp.thresholdRow, -1);
  int thresholds[4] = {4095, 4095, 1500, 3700};
  for (int i = 0; i < 4; i++) EXPECT_EQ(w->amp.bandThresholds[i], thresholds[i]);
  EXPECT_EQ(w->amp.maxTemperature, 70.0f);
  EXPECT_EQ(w->amp.maxTemperature2, 80.0f);
  EXPECT_EQ(w->amp.maxTempAllowed, 75);
  EXPECT_EQ(w->amp.maxTempAllowed2, 85);
  EXPECT_EQ(w->amp.multiplier, 1.0);
  EXPECT_EQ(w->ui.tinyCmd, 176);
  EXPECT_EQ(w->remote.tcpPort, 6666);
  EXPECT_EQ(w->remote.clientFd, -1);
  EXPECT_EQ(w->remote.chunkSamples, 240);
  EXPECT_EQ(w->remote.sampleRate, 48000);
  EXPECT_EQ(w->remote.audioBuffers, 20);
  EXPECT_EQ(w->trx.modeWorkIdx, -1);
  EXPECT_EQ(w->config.maxBank, 3);
  EXPECT_EQ(w->display.plotSpan, 160000);
  EXPECT_EQ(TIME_LONG_PRESS, 0.5);
  EXPECT_EQ(number_ofStep_meter_FWD, 60);
  EXPECT_EQ(number_ofStep_meter_SWR, 60);
  EXPECT_EQ(TimerPeakSec, 3000);
  EXPECT_EQ(w->setup->AutoTuneTipo.load(), '0');
  // Fields it does not cover keep what they hold.
  w->amp.tempMode = 1;
  // Moved off its default on purpose: only the second InitGlobalVar can bring it back to -1, while
  // tempMode beside it has to keep its 1.
  w->amp.thresholdRow = 4;
  InitGlobalVar(w);
  EXPECT_EQ(w->amp.tempMode, 1);
  EXPECT_EQ(w->amp.thresholdRow, -1);
}

TEST(Defaults, CompanionsAreLinked) {
  auto st = makeStation();
  Works* w = &st->works;
  EXPECT_EQ(w->setup, &st->setup);
  EXPECT_EQ(w->trxParams, &st->trxParams);
  EXPECT_EQ(w->trxSpectrum->line[0], st->spectrumLines[0]);
  EXPECT_EQ(w->trxSpectrum->line[1], st->spectrumLines[1]);
  EXPECT_EQ(w->sendLock, &st->sendLock);
  EXPECT_EQ(w->paramLock, &st->paramLock);
  EXPECT_NE(w->spareLock, nullptr);
}

namespace {
// Takes the codes out the way the link thread does.
std::vector<int> drain(Works* w) {
  std::vector<int> out;
  // Equal head and tail mean an empty ring, so a full ring must leave at least one slot free, or
  // it would look empty here.
  while (w->amp.cmdQueueHead != w->amp.cmdQueueTail) {
    int head = w->amp.cmdQueueHead;
    out.push_back(w->amp.cmdQueue[head]);
    // The slot is cleared before the head moves past it. Once the head has moved, a producer may
    // fill the slot, and a late zero would wipe out its code.
    w->amp.cmdQueue[head] = 0;
    w->amp.cmdQueueHead = (head + 1) % CMD_QUEUE_SLOTS;
  }
  return out;
}
}  // namespace

TEST(CmdRing, HoldsTwentyNinePendingCodesInOrderAndRefusesTheThirtieth) {
  TestRoot root;
  logQuietStderr(true);
  auto st = makeStation();
  Works* w = &st->works;
  // Start away from slot 0 so the run wraps round.
  w->amp.cmdQueueHead = w->amp.cmdQueueTail = 25;
  std::vector<int> want;
  for (int i = 0; i < 29; i++) {
    ASSERT_EQ(IncPNTIn_CMDLinear(i + 1, w), 0);
    want.push_back(i + 1);
  }
  EXPECT_EQ(CmdQueuePending(w), 29);
  // 44 lies outside the queued codes 1 to 29, so if the refused call had overwritten a slot, the
  // drain below would show it.
  EXPECT_EQ(IncPNTIn_CMDLinear(44, w), -1);
  EXPECT_NE(root.read("var/log/syslog.log").find("Linear queue full: command 44 dropped"), std::string::npos);
  EXPECT_EQ(drain(w), want);
  EXPECT_EQ(CmdQueuePending(w), 0);
  logQuietStderr(false);
}

TEST(CmdRing, ConcurrentProducersNeverShareASlot) {
  auto st = makeStation();
  Works* w = &st->works;
  std::vector<int> seen;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    // Leaving on done alone could lose codes queued after the last drain, so the loop also waits
    // until head meets tail.
    while (!done || w->amp.cmdQueueHead != w->amp.cmdQueueTail) {
      auto got = drain(w);
      seen.insert(seen.end(), got.begin(), got.end());
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; p++)
    producers.emplace_back([&, p] {
      // Each code carries its producer and its place: p = 2 and i = 0 give 2001, and 2001 / 1000
      // leads back to 2. When the ring is full the same code is tried again until it fits, so none
      // is skipped.
      for (int i = 0; i < 200; i++)
        while (IncPNTIn_CMDLinear(p * 1000 + i + 1, w) != 0) std::this_thread::yield();
    });
  for (auto& t : producers) t.join();
  // Set only after the producers are joined. Any earlier, the consumer could find the ring empty
  // for a moment and leave with codes still to come.
  done = true;
  consumer.join();
  ASSERT_EQ(seen.size(), 800u);
  // Each producer's codes arrive complete and in its own order.
  for (int p = 0; p < 4; p++) {
    int next = p * 1000 + 1;
    for (int c : seen) {
      if (c / 1000 == p) {
        // next advances only on this producer's codes, so the four streams may interleave freely,
        // but a gap, a repeat or a swap within one of them fails.
        EXPECT_EQ(c, next++);
      }
    }
    EXPECT_EQ(next, p * 1000 + 201);
  }
}

TEST(TinyMailbox, SendsTheCodeTwiceAndReportsTheState) {
  TestRoot root;
  logQuietStderr(true);
  auto st = makeStation();
  Works* w = &st->works;
  // Both settings are needed for a served mailbox: with EnableGPIO at '0' the call returns at
  // once, and without a running panel it waits and then gives up.
  w->setup->EnableGPIO = '1';
  w->ui.gpioRunning = 1;
  std::vector<int> served;
  std::atomic<bool> stop{false};
  // A front panel that serves the mailbox as the real thread does.
  std::thread panel([&] {
    while (!stop) {
      uint8_t code = w->ui.tinyExtRequest;
      if (code != 0) {
        served.push_back(code);
        // The state is stored before the request is cleared. The zero tells the sender that its
        // code was taken, so the state has to be in place by then.
        w->ui.tinyState = 0x5A;
        w->ui.tinyExtRequest = 0;
      }
      sleepMsUninterrupted(2);
    }
  });
  EXPECT_EQ(CmandoTinyconAttesaStato(w, 197), 0);
  stop = true;
  panel.join();
  EXPECT_EQ(served, (std::vector<int>{197, 197}));
  // The whole file is compared, so the state is printed once although the code goes out twice;
  // 0x5A appears as 5a.
  EXPECT_EQ(root.read("var/log/hfamp.stderr"), "CmandoTinyconAttesaStato stato: ...5a\n");
  logQuietStderr(false);
}

TEST(TinyMailbox, GivesUpWhenNoFrontPanelServesIt) {
  TestRoot root;
  logQuietStderr(true);
  auto st = makeStation();
  Works* w = &st->works;
  // No front panel configured: skipped at once.
  w->setup->EnableGPIO = '0';
  EXPECT_EQ(CmandoTinyconAttesaStato(w, 197), -1);
  EXPECT_EQ(w->ui.tinyExtRequest, 0);
  // The log shows the code in hexadecimal: 197 is 12 * 16 + 5, so c5, and 181 further down is 11 *
  // 16 + 5, so b5.
  EXPECT_NE(root.read("var/log/syslog.log").find("no front panel, command c5 not sent"), std::string::npos);
  // Configured but not running: a bounded wait.
  w->setup->EnableGPIO = '1';
  uint64_t t0 = monoMs();
  EXPECT_EQ(CmandoTinyconAttesaStato(w, 181), -1);
  EXPECT_GE(monoMs() - t0, TINY_WAIT_MS);
  // Its code was taken back, so a later front panel does not send it.
  EXPECT_EQ(w->ui.tinyExtRequest, 0);
  EXPECT_NE(root.read("var/log/syslog.log").find("front panel not serving, command b5 given up"), std::string::npos);
  logQuietStderr(false);
}

TEST(TinyMailbox, TwoSendersNeverOverwriteEachOther) {
  auto st = makeStation();
  Works* w = &st->works;
  w->setup->EnableGPIO = '1';
  w->ui.gpioRunning = 1;
  std::vector<int> served;
  std::atomic<bool> stop{false};
  std::thread panel([&] {
    while (!stop) {
      uint8_t code = w->ui.tinyExtRequest;
      if (code != 0) {
        served.push_back(code);
        // Holds the recorded code in the mailbox a little longer. A sender that did not wait for
        // zero would put its code in now, and the clearing below would wipe it out unserved.
        sleepMsUninterrupted(1);
        w->ui.tinyExtRequest = 0;
      }
    }
  });
  logQuietStderr(true);
  std::thread a([&] { CmandoTinyconAttesaStato(w, 197); });
  std::thread b([&] { CmandoTinyconAttesaStato(w, 181); });
  a.join();
  b.join();
  // The panel stops only after both senders have returned, because they depend on it to empty the
  // mailbox.
  stop = true;
  panel.join();
  logQuietStderr(false);
  // Two senders with two sends each make four. Which sender goes first is left to the scheduler,
  // so only the counts are checked, not the order.
  ASSERT_EQ(served.size(), 4u);
  EXPECT_EQ(std::count(served.begin(), served.end(), 197), 2);
  EXPECT_EQ(std::count(served.begin(), served.end(), 181), 2);
}

TEST(TrxAccess, SnapshotUnderTheLockOrNothing) {
  auto st = makeStation();
  Works* w = &st->works;
  w->trxParams->frequency = 7100000;
  w->trxParams->transmit = 1;
  TrxParams snap{};
  ASSERT_EQ(getParameters(&snap, w), 0);
  EXPECT_EQ(snap.frequency, 7100000);
  EXPECT_EQ(snap.transmit, 1);
  // Held elsewhere for longer than ten tries: the copy is dropped.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(*w->paramLock);
    held = true;
    while (!release) sleepMsUninterrupted(1);
  });
  while (!held) sleepMsUninterrupted(1);
  TrxParams other{};
  // A marker value: a failed call must leave the caller's struct untouched as well as return -1.
  other.frequency = 1;
  EXPECT_EQ(getParameters(&other, w), -1);
  EXPECT_EQ(other.frequency, 1);
  // Released only after the checks, so the lock stays held through the whole failing call and no
  // retry can succeed.
  release = true;
  holder.join();
}

// The bit-banged link against the simulated block and its model of the
// Tiny: framing, answer slots, the poll round and the request slots.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "StationTest.h"
#include "platform/Gpio.h"
#include "ui/TinyLink.h"

namespace {

// The test and the simulated block share one 64-byte panel file. As used here, byte 4 holds the
// buttons, byte 5 the power-off mark, and 16-bit readings start at byte 8.
class TinyLinkTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // The file needs its full 64 bytes before it is mapped, and its "PNL1" mark before the
    // simulated block opens it.
    std::string content(64, '\0');
    memcpy(content.data(), "PNL1", 4);
    root.write("panel", content);
    int fd = open(root.path("panel").c_str(), O_RDWR);
    // MAP_SHARED makes bytes written here visible to the block, and its own writes visible to the
    // test.
    panel = static_cast<uint8_t*>(mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    regs = gpioOpenSimulated(root.path("panel"), root.path("tiny.log"));
    ASSERT_NE(regs, nullptr);
    // A borrowed pointer: regs keeps ownership and must live as long as lines is used.
    lines.regs = regs.get();
    lines.function(TINY_PIN_DATA, 1);
    lines.function(TINY_PIN_CLOCK, 1);
    // A global outside the station state, so it is cleared before and after each test to keep a
    // request from leaking into the next.
    tempflag_processextREMLOCOFF = 0;
  }
  void TearDown() override {
    munmap(panel, 64);
    tempflag_processextREMLOCOFF = 0;
    StationTest::TearDown();
  }
  // Reading 3, for example, occupies bytes 14 and 15 of the panel.
  void reading(int index, uint16_t v) { memcpy(panel + 8 + 2 * index, &v, 2); }
  // Puts the code straight into the command slot, bypassing TinySchedule and its choice between
  // requests and polls.
  void send(uint8_t code) {
    bool served = false;
    w->ui.tinyCmd = code;
    TinyTransfer(w, lines, &served);
  }
  uint8_t* panel = nullptr;
  std::unique_ptr<GpioRegs> regs;
  GpioLines lines;
};

TEST_F(TinyLinkTest, EachCommandGetsItsAnswerInItsSlot) {
  reading(0, 0x021);
  reading(1, 0x08D);
  reading(2, 0x0B1);
  reading(3, 0x1A5);  // 12 bits: only the low 8 are kept
  struct Case {
    uint8_t code;
    au8 UiState::*slot;
    uint8_t expected;
  } cases[] = {
      {0xB0, &UiState::tinyVersion, 0x21}, {0xD1, &UiState::tinyV12, 0x8D}, {0xD2, &UiState::tinyV15, 0xB1},
      {0xD3, &UiState::tinyVamp, 0xA5},    {0xC5, &UiState::tinyState, 0xC5},
  };
  for (const Case& c : cases) {
    // Cleared first, so that a value left from earlier can't pass as the answer.
    w->ui.*c.slot = 0;
    send(c.code);
    EXPECT_EQ((w->ui.*c.slot).load(), c.expected) << std::hex << int(c.code);
    EXPECT_EQ(w->ui.tinyCmd.load(), 0xFF) << "idle after the transfer";
  }
  // 0xD0 fills the same slot as 0xB0. The new reading tells its answer from the earlier 0x21.
  reading(0, 0x033);
  send(0xD0);
  EXPECT_EQ(w->ui.tinyVersion.load(), 0x33);
}

TEST_F(TinyLinkTest, StateCommandsAreLoggedAndPowerOffIsMarked) {
  send(0x95);
  send(0x85);
  std::string log = root.read("tiny.log");
  EXPECT_NE(log.find("state command 0x95 (remote on)"), std::string::npos) << log;
  EXPECT_NE(log.find("state command 0x85 (power off)"), std::string::npos) << log;
  EXPECT_EQ(panel[5], 1);
  // The slot keeps the last state command: 0x85 has replaced 0x95.
  EXPECT_EQ(w->ui.tinyState.load(), 0x85);
  send(0xD1);
  EXPECT_EQ(root.read("tiny.log"), log) << "polls are not state commands";
}

TEST_F(TinyLinkTest, ThePollRoundHasFourReadingsAndOneEmptySlotEvery200Cycles) {
  std::vector<int> chosen;
  bool served = false;
  w->ui.tinyCmd = 0xFF;
  w->ui.tinyPollCountdown = 0;
  // Five slots of 201 cycles, 1005 in all, make one round: four yield a command and one yields
  // nothing, hence four entries in chosen.
  for (int cycle = 0; cycle < 5 * 201; cycle++) {
    TinySchedule(w, &served);
    if (w->ui.tinyCmd.load() != 0xFF) {
      chosen.push_back(w->ui.tinyCmd.load());
      // No transfer runs here, so the test itself returns the slot to idle, as TinyTransfer would.
      w->ui.tinyCmd = 0xFF;
    }
  }
  EXPECT_EQ(chosen, (std::vector<int>{0xD1, 0xD2, 0xD3, 0xD0}));
  EXPECT_FALSE(served);
}

TEST_F(TinyLinkTest, PriorityComesFirstAndServingItClearsAPendingExternalRequest) {
  bool served = false;
  w->ui.tinyCmd = 0xFF;
  w->ui.tinyPollCountdown = 0;
  w->ui.tinyExtRequest = 0xB5;
  tempflag_processextREMLOCOFF = 0xA5;
  TinySchedule(w, &served);
  EXPECT_EQ(w->ui.tinyCmd.load(), 0xA5);
  EXPECT_TRUE(served);
  // The priority request is used up when it is scheduled, but the external one stays pending until
  // the transfer.
  EXPECT_EQ(tempflag_processextREMLOCOFF.load(), 0);
  TinyTransfer(w, lines, &served);
  EXPECT_EQ(w->ui.tinyExtRequest.load(), 0) << "the external request is cleared unsent";
  // The requester asks again and gets through.
  w->ui.tinyExtRequest = 0xB5;
  // Makes the next TinySchedule call act at once instead of counting down first.
  w->ui.tinyPollCountdown = 0;
  TinySchedule(w, &served);
  EXPECT_EQ(w->ui.tinyCmd.load(), 0xB5);
  TinyTransfer(w, lines, &served);
  EXPECT_EQ(w->ui.tinyState.load(), 0xB5);
  EXPECT_EQ(w->ui.tinyExtRequest.load(), 0);
  EXPECT_NE(err().find("CMD TINY PRIORITY a5\n"), std::string::npos);
  EXPECT_NE(err().find("CMD TINY EXT b5\n"), std::string::npos);
}

TEST_F(TinyLinkTest, ButtonsReadZeroWhileHeld) {
  panel[4] = 0x05;  // buttons 1 and 3
  uint32_t lev = lines.levels();
  // Held buttons pull their bits low: 0x3F without 0x05 leaves 0x3A in the six levels from bit 22
  // up.
  EXPECT_EQ((lev >> 22) & 0x3F, 0x3Fu & ~0x05u);
}

}  // namespace

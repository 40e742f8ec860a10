// The USB spectrum thread against a scripted device: the start sequence
// with its messages, every failure's message and the exit, the completion
// callback's countdown, its error counter and its resubmissions, and the
// lines that reach a remote client as "SP" frames.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "platform/ByteStream.h"
#include "platform/Usb.h"
#include "platform/UsbSimulated.h"
#include "trx/UsbSpectrum.h"
#include "trx/ZolRead.h"

namespace {

// SetUp copies these into the station's settings and the fake bus lists VENDOR with TRX, so both
// sides agree on which device to take.
constexpr uint16_t VENDOR = 0x1D50, TRX = 0x6103, S1 = 0x6101, S2 = 0x6102;

// One completion the device will deliver: a status and, when completed,
// the 32-bit samples of the block.
struct Outcome {
  int status = USB_TRANSFER_COMPLETED;
  // Left empty, the block is delivered with an actual length of 0 and the transfer's buffer stays
  // untouched.
  std::vector<int32_t> samples;
};

// The scripted device: the shared in-process bus with a knob for every
// failure the start sequence can meet, and a script of completions.
class FakeBus : public SimulatedUsbBus {
 public:
  // Builds a device on which the whole start sequence succeeds; tests then erase or replace single
  // answers to make one step fail. The foreign device sits at index 0, so taking the first entry
  // on the bus would open the wrong one.
  explicit FakeBus(Works* w) : works(w) {
    devices = {{0x8086, 0x0001}, {VENDOR, TRX}};
    auto f = [](float v) {
      std::vector<unsigned char> b(4);
      std::memcpy(b.data(), &v, 4);
      return b;
    };
    // Answers are keyed by request, value and index. The two version replies are logged with a dot
    // between the bytes, so {1, 2} must appear as 1.2 and {3, 4} as 3.4.
    answers[{0xFF, 0, 0}] = {1, 2};
    answers[{0xA2, 0x404C, 0x151}] = {3, 4};
    std::string serial = "ZOL-0042";
    answers[{0xA2, 0x4000, 0x151}] = std::vector<unsigned char>(serial.begin(), serial.end());
    // The offsets travel as the four raw bytes of a float in host order. A reply of any other
    // length counts as a failed read, which the start failure cases use.
    answers[{0xA2, 0x4028, 0x151}] = f(-40.0f);
    answers[{0xA2, 0x402C, 0x151}] = f(2.5f);
    answers[{0xA2, 0x4030, 0x151}] = f(-10.0f);
    answers[{0xE1, 0, 0xE900}] = {0};
    answers[{0xE1, 0, 0xE800}] = {0};
    // This reply has to carry 0xE9 for the enable step to pass; another value, such as 0x17, is
    // logged as a failure.
    answers[{0xE1, 1, 0xE900}] = {0xE9};
  }

  int init() override { return initRc; }
  void setDebug(int level) override { debug = level; }
  // A negative listRc stands in for the device count; otherwise the count comes from the shared
  // bus.
  int listDevices() override { return listRc < 0 ? listRc : SimulatedUsbBus::listDevices(); }
  int deviceIds(int index, UsbDeviceIds* ids) override {
    // The index and this code both show up in the log, as "Get Device Descriptor 1 -5" when the
    // knob is 1.
    if (index == descriptorFailAt) return -5;
    return SimulatedUsbBus::deviceIds(index, ids);
  }
  int open(int index) override {
    // The index is noted before the result is returned, so a refused open still shows which device
    // was chosen.
    opened = index;
    return openRc;
  }
  void freeDeviceList() override { listFreed = true; }
  int kernelDriverActive(int) override { return kernelActive; }
  int detachKernelDriver(int) override {
    detached = true;
    return 0;
  }
  int claimInterface(int) override { return claimRc; }
  int controlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                unsigned timeoutMs) override {
    // 0xC0 is a vendor request to the device with data coming in, and a timeout of 0 means no time
    // limit in libusb.
    EXPECT_EQ(type, 0xC0);
    EXPECT_EQ(timeoutMs, 0u);
    return SimulatedUsbBus::controlIn(type, request, value, index, data, length, timeoutMs);
  }
  UsbTransfer* allocTransfer() override {
    // The count before the increment is compared, so allocations are numbered from 0: allocFailAt
    // = 2 refuses the third one, and -1 matches none.
    if (allocs++ == allocFailAt) return nullptr;
    return SimulatedUsbBus::allocTransfer();
  }
  void freeTransfer(UsbTransfer* t) override {
    // Freed pointers are kept so that a second free of the same transfer is caught here, before
    // the shared bus sees it.
    EXPECT_EQ(std::find(freed.begin(), freed.end(), t), freed.end()) << "freed twice";
    freed.push_back(t);
    SimulatedUsbBus::freeTransfer(t);
  }
  int submitTransfer(UsbTransfer* t) override {
    // Submissions are numbered from 1, and a refused one counts too: submitFailAt = 4 lets three
    // through and rejects the fourth.
    submits++;
    EXPECT_EQ(t->endpoint, 0x86);
    // 32768 bytes are 8192 samples of 32 bits, that is 4096 I/Q pairs.
    EXPECT_EQ(t->length, 32768);
    EXPECT_EQ(t->timeoutMs, 2000u);
    if (submits == submitFailAt) return -1;
    return SimulatedUsbBus::submitTransfer(t);
  }
  // Once the script is over, or nothing is left in flight, the stream is
  // switched off as the operator would.
  int handleEvents() override {
    if (inFlight() == 0) works->setup->EnableFFT = '0';
    return SimulatedUsbBus::handleEvents();
  }
  void close() override { closed++; }
  void exit() override { exited = true; }

  Works* works;
  std::deque<Outcome> script;
  // Zero is success for the result codes; the position knob descriptorFailAt needs -1 to be off,
  // because 0 is a real index.
  int initRc = 0, listRc = 0, descriptorFailAt = -1, openRc = 0, kernelActive = 0, claimRc = 0;
  int allocFailAt = -1, submitFailAt = -1;
  int debug = 0, opened = -1, submits = 0, delivered = 0, closed = 0, allocs = 0;
  bool detached = false, listFreed = false, exited = false;
  std::vector<UsbTransfer*> freed;

 protected:
  // The next scripted completion, to the oldest transfer in flight.
  bool complete(UsbTransfer* t) override {
    // With no outcome left the transfer is not touched and delivered does not move, so delivered
    // counts scripted outcomes alone.
    if (script.empty()) {
      works->setup->EnableFFT = '0';
      return false;
    }
    Outcome o = script.front();
    script.pop_front();
    t->status = o.status;
    // Four bytes per sample: a tone block gives 8192 * 4 = 32768, the full length submitted, while
    // a failed outcome gives 0.
    t->actualLength = static_cast<int>(o.samples.size() * 4);
    if (!o.samples.empty()) std::memcpy(t->buffer, o.samples.data(), o.samples.size() * 4);
    delivered++;
    return true;
  }
};

// A block of a complex tone at bin k of 2048, full scale.
Outcome toneBlock(int k) {
  Outcome o;
  // 8192 samples are 4096 I/Q pairs, so a tone with a period of 2048 pairs runs through the block
  // twice.
  o.samples.resize(8192);
  for (int n = 0; n < 4096; n++) {
    double ph = 2 * M_PI * k * n / 2048;
    // The amplitude stays just below 2147483647, so the cast to int32_t cannot overflow at the
    // peaks of the wave.
    o.samples[2 * n] = static_cast<int32_t>(2147483000.0 * std::cos(ph));
    o.samples[2 * n + 1] = static_cast<int32_t>(2147483000.0 * std::sin(ph));
  }
  return o;
}

Outcome failed(int status) {
  // No samples are attached, so a failed transfer reports an actual length of 0.
  Outcome o;
  o.status = status;
  return o;
}

class ZolReadTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // The device is looked up by these settings, and the product that matches decides the name
    // logged: KVT ZOL, KVT S1 or KVT S2.
    w->trx.usbVendor = VENDOR;
    w->trx.usbTransceiver = TRX;
    w->trx.usbReceiverS1 = S1;
    w->trx.usbReceiverS2 = S2;
    w->setup->EnableFFT = '1';
    w->setup->spectrumSource = '1';
    // '0' selects the 2048 point transform, whose line is 854 bytes and needs two frames to send.
    w->setup->Enable1600 = '0';
    // One block in four becomes a line unless a test changes the divider.
    w->trx.statusDivide = 4;
    w->core.running = 1;
    w->alarms.startupMute = 0;
  }
  void TearDown() override {
    // The descriptors start at -1 and go back to -1 when a test closes them itself, so none is
    // closed twice.
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    StationTest::TearDown();
  }

  // An authorised client on one end of a socket pair; the other end is read.
  void connectClient() {
    // Non-blocking, so that lines() can read until the socket is empty and then stop instead of
    // waiting for more.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    w->remote.clientFd = fds[0];
    clientStream = PlainStream(fds[0]);
    // The stream is a member of the fixture because the station keeps a pointer to it for as long
    // as the test runs.
    w->remote.clientStream = &clientStream;
    w->remote.clientAuthorized = 1;
  }

  // The spectrum lines the client received, reassembled from "SP" frames.
  std::vector<std::vector<unsigned char>> lines() {
    std::vector<unsigned char> bytes;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[1], buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::vector<std::vector<unsigned char>> out;
    size_t at = 0;
    // A frame is 526 bytes: 4 of WebSocket header, then 522 of payload made of the "SP" mark, two
    // 32-bit numbers and 512 data bytes.
    while (at + 526 <= bytes.size()) {
      const unsigned char* f = &bytes[at];
      // 0x82 is a final binary WebSocket frame, and 126 says that the real length follows in 16
      // bits.
      EXPECT_EQ(f[0], 0x82);
      EXPECT_EQ(f[1], 126);
      EXPECT_EQ((f[2] << 8) | f[3], 522);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 4), 2), "SP");
      // Total length and offset are big-endian. Offset 0 opens a new line; a higher offset
      // continues the last one.
      uint32_t total = (f[6] << 24) | (f[7] << 16) | (f[8] << 8) | f[9];
      uint32_t offset = (f[10] << 24) | (f[11] << 16) | (f[12] << 8) | f[13];
      if (offset == 0) out.emplace_back();
      auto& l = out.back();
      // The data part always has 512 bytes, so the end of a line is found from total: with 854
      // bytes the second frame adds 342 and its remaining 170 are skipped.
      for (int i = 0; i < 512 && offset + i < total; i++) l.push_back(f[14 + i]);
      at += 526;
    }
    EXPECT_EQ(at, bytes.size()) << "only whole frames";
    return out;
  }

  // The end state shared by a finished stream and a failed start: the USB error is raised, the
  // setting is off, a remote restart is requested and the library is shut down. The device is
  // closed once if it had been opened, otherwise not at all.
  void expectExited(const FakeBus& bus, bool wasOpened) {
    EXPECT_EQ(ExistError(w, ERR_REMOTE_USB), 1);
    EXPECT_EQ(w->setup->EnableFFT.load(), '0');
    EXPECT_EQ(w->remote.remoteRestart.load(), 1);
    EXPECT_EQ(bus.closed, wasOpened ? 1 : 0);
    EXPECT_TRUE(bus.exited);
  }

  int fds[2] = {-1, -1};
  PlainStream clientStream{-1};
};

}  // namespace

TEST_F(ZolReadTest, StartsTheStreamAndSendsOneLineInFourBlocks) {
  connectClient();
  FakeBus bus(w);
  // An active kernel driver makes the start take the detach step, which is otherwise skipped.
  bus.kernelActive = 1;
  for (int i = 0; i < 8; i++) bus.script.push_back(toneBlock(100));
  ZOLReadOn(w, &bus);

  EXPECT_EQ(bus.debug, 3);
  EXPECT_EQ(bus.opened, 1) << "the maker's device, not the first on the bus";
  EXPECT_TRUE(bus.detached);
  EXPECT_TRUE(bus.listFreed);
  std::string log = sys();
  // The messages are searched for one by one, so their order in the log is not tested.
  for (const char* text :
       {"Operations init rumo-comms version 1.0", "1 vid 1d50 pid 6103 0", "KVT Device Opened", "Kernel Driver Active",
        "Kernel Driver Detached", "Interface claimed", "USB Driver Version: 1.2", "HW Version: 3.4",
        "Serial: ZOL-0042", "KVT ZOL", "Device caught", "libusb devices list freed", "Global Offset: -40.000000",
        "LP Offset: 2.500000", "ATT Offset: -10.000000", "Stop FIFO", "Init FIFO", "SYN Enabled",
        "libusb_alloc_transfer succedeed", "libusb_submit_transfer succedeed", "SYN transfer starting",
        "libusb_handle events completed (0)", "ZOLRead Operations end"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
  EXPECT_EQ(log.find("Enable SYN failed"), std::string::npos);
  EXPECT_NE(err().find("Operations init rumo-comms version 1.0\n"), std::string::npos);

  // Eight blocks with a divider of 4: lines from the 1st and the 5th.
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  std::vector<float> floats(8192);
  // Dividing by 2 * 1024^3 = 2^31 brings a sample into -1 to 1. The gain is 21.4 dB plus 40 dB,
  // the negated global offset, so 61.4 dB or a factor of about 1175.
  const float scale = static_cast<float>(std::pow(10.0, (21.4 + 40.0) / 20.0)) / 2 / 1024 / 1024 / 1024;
  Outcome block = toneBlock(100);
  for (int i = 0; i < 8192; i++) floats[i] = static_cast<float>(block.samples[i]) * scale;
  std::vector<unsigned char> want(USB_SPECTRUM_LARGE_LINE);
  // The buffer is made for the large line and then cut to the length SpectrumLine returns, 854
  // here, so the comparison also covers the length.
  want.resize(SpectrumLine(floats.data(), 8192, '0', want.data()));
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
  EXPECT_NEAR(ZolReadCalibration().recalc, std::pow(10.0, 61.4 / 20.0), 1e-2) << "LP off: no LP offset";

  // The stream ended with the setting: the four transfers in flight were
  // collected before their buffers went, and the exit ran.
  EXPECT_EQ(bus.delivered, 8);
  // Four submissions start the stream and each of the eight delivered blocks is submitted again.
  EXPECT_EQ(bus.submits, 4 + 8);
  EXPECT_EQ(bus.freed.size(), 4u);
  expectExited(bus, true);
}

TEST_F(ZolReadTest, ADividerChangeTakesEffectWhenTheCountdownEnds) {
  connectClient();
  // After the first block (countdown reloaded to 4) the divider becomes 2:
  // the running countdown still ends at block 5, then every second block.
  class DividerBus : public FakeBus {
   public:
    using FakeBus::FakeBus;
    int handleEvents() override {
      int rc = FakeBus::handleEvents();
      // The change comes after the callback has handled block 1, so the countdown has already been
      // reloaded with 4.
      if (delivered == 1) works->trx.statusDivide = 2;
      return rc;
    }
  } bus(w);
  for (int i = 0; i < 8; i++) bus.script.push_back(toneBlock(100));
  ZOLReadOn(w, &bus);
  EXPECT_EQ(bus.delivered, 8);
  // Block 1 reloads 4, block 5 reloads 2 and block 7 reloads 2 again; the next line would fall on
  // block 9, past the script.
  EXPECT_EQ(lines().size(), 3u) << "blocks 1, 5 and 7";
}

TEST_F(ZolReadTest, NothingIsTransformedWithoutAClientOrWithTheSerialSource) {
  for (int variant = 0; variant < 2; variant++) {
    connectClient();
    if (variant == 0) w->remote.clientAuthorized = 0;
    if (variant == 1) w->setup->spectrumSource = '0';
    // The previous run ended by setting this to '0', so it must be switched on again for the
    // second variant.
    w->setup->EnableFFT = '1';
    FakeBus bus(w);
    for (int i = 0; i < 6; i++) bus.script.push_back(toneBlock(100));
    ZOLReadOn(w, &bus);
    EXPECT_TRUE(lines().empty()) << variant;
    EXPECT_EQ(bus.submits, 4 + 6) << "the stream keeps running " << variant;
    ::close(fds[0]);
    ::close(fds[1]);
    fds[0] = fds[1] = -1;
    w->setup->spectrumSource = '1';
  }
}

TEST_F(ZolReadTest, ElevenFailuresInARowStopTheStreamAndOneGoodTransferClearsTheCount) {
  {
    FakeBus bus(w);
    const int statuses[] = {USB_TRANSFER_TIMED_OUT, USB_TRANSFER_ERROR, USB_TRANSFER_STALL, USB_TRANSFER_NO_DEVICE,
                            USB_TRANSFER_OVERFLOW};
    // The five statuses repeat, so each is logged at least twice, and the eleventh failure is a
    // time-out again.
    for (int i = 0; i < 11; i++) bus.script.push_back(failed(statuses[i % 5]));
    bus.script.push_back(toneBlock(1));  // never reached
    ZOLReadOn(w, &bus);
    EXPECT_EQ(bus.delivered, 11);
    std::string log = sys();
    // The number after each status runs 0, 1, 2, 3 and back to 0, as the four transfers complete
    // in turn.
    for (const char* text : {"CB result: Timedout 0", "CB result: Error 1", "CB result: Stalled 2",
                             "CB result: Nodevice 3", "CB result: Overflowed 0", "libusb_err_counter (11), ZOLRead:"})
      EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_EQ(bus.submits, 4 + 10) << "the eleventh failure lets its transfer lapse";
    expectExited(bus, true);
  }
  {
    w->setup->EnableFFT = '1';
    // The log is emptied because the first half left a "libusb_err_counter" message that the last
    // check must not find.
    root.write("var/log/syslog.log", "");
    FakeBus bus(w);
    for (int i = 0; i < 10; i++) bus.script.push_back(failed(USB_TRANSFER_TIMED_OUT));
    bus.script.push_back(toneBlock(1));
    for (int i = 0; i < 10; i++) bus.script.push_back(failed(USB_TRANSFER_TIMED_OUT));
    ZOLReadOn(w, &bus);
    // If the good block did not clear the count, the first failure after it would be the eleventh
    // and end the stream at 12 deliveries.
    EXPECT_EQ(bus.delivered, 21) << "ten failures, a good block, ten failures: still streaming";
    EXPECT_EQ(sys().find("libusb_err_counter"), std::string::npos);
  }
}

TEST_F(ZolReadTest, EveryStartFailureLogsItsMessageAndExits) {
  struct Case {
    const char* message;
    bool opened;
    void (*arrange)(FakeBus&);
  } cases[] = {
      {"Init Error -99", false, [](FakeBus& b) { b.initRc = -99; }},
      {"Get Device Error", false, [](FakeBus& b) { b.listRc = -1; }},
      {"Get Device Descriptor 1 -5", false, [](FakeBus& b) { b.descriptorFailAt = 1; }},
      {"Cannot find KVT Device", false, [](FakeBus& b) { b.devices = {{0x8086, 1}}; }},
      {"Cannot open KVT Device", false, [](FakeBus& b) { b.openRc = -3; }},
      {"Cannot claim Interface", true, [](FakeBus& b) { b.claimRc = -6; }},
      {"Serial read failed (-9)", true, [](FakeBus& b) { b.answers.erase({0xA2, 0x4000, 0x151}); }},
      {"KVT S1 ", true, [](FakeBus& b) { b.devices[1].product = S1; }},
      {"KVT S2 ", true, [](FakeBus& b) { b.devices[1].product = S2; }},
      {"Global Offset failed (2)", true, [](FakeBus& b) { b.answers[{0xA2, 0x4028, 0x151}] = {1, 2}; }},
      {"LP Offset failed (-9)", true, [](FakeBus& b) { b.answers.erase({0xA2, 0x402C, 0x151}); }},
      {"ATT Offset failed (3)", true, [](FakeBus& b) { b.answers[{0xA2, 0x4030, 0x151}] = {1, 2, 3}; }},
      {"libusb_alloc_transfer failed", true, [](FakeBus& b) { b.allocFailAt = 2; }},
      {"libusb_submit_transfer failed (-1)\n", true, [](FakeBus& b) { b.submitFailAt = 2; }},
      {"libusb_submit_transfer failed (-1), ZOLRead:", true, [](FakeBus& b) { b.submitFailAt = 4; }},
  };
  for (const Case& c : cases) {
    // Each case leaves the log filled, the error raised, the setting off and the restart
    // requested. All four are reset, or expectExited could pass on the marks of the case before.
    root.write("var/log/syslog.log", "");
    DeleteErrore(w, ERR_REMOTE_USB);
    w->setup->EnableFFT = '1';
    w->remote.remoteRestart = 0;
    FakeBus bus(w);
    // A block is ready from the start, so delivered == 0 below shows that no data was taken before
    // the failure.
    bus.script.push_back(toneBlock(1));
    c.arrange(bus);
    ZOLReadOn(w, &bus);
    std::string log = sys();
    EXPECT_NE(log.find(c.message), std::string::npos) << c.message << "\n" << log;
    EXPECT_EQ(log.find("SYN transfer starting"), std::string::npos) << c.message;
    // Failures up to and including the open expect no close; from claiming the interface onwards
    // the device must be closed once.
    expectExited(bus, c.opened);
    EXPECT_EQ(bus.delivered, 0) << c.message;
  }
}

TEST_F(ZolReadTest, SoftReadFailuresAreLoggedAndTheStreamStarts) {
  FakeBus bus(w);
  // Erased answers make these reads fail. Unlike the serial number or the offsets, they are logged
  // and the start goes on.
  bus.answers.erase({0xFF, 0, 0});
  bus.answers.erase({0xA2, 0x404C, 0x151});
  bus.answers.erase({0xE1, 0, 0xE900});
  // The read itself succeeds with one byte, but the value is wrong: the log shows the length 1 and
  // the byte 17 in hex.
  bus.answers[{0xE1, 1, 0xE900}] = {0x17};
  // The vendor matches but none of the three configured products does, so the device is used
  // without a "KVT ZOL" line.
  bus.devices[1].product = 0x6199;  // another product of the maker is taken
  bus.script.push_back(toneBlock(1));
  ZOLReadOn(w, &bus);
  std::string log = sys();
  for (const char* text : {"USB Driver Version read failed", "HW Version read failed", "Stop FIFO failed (-9)",
                           "Enable SYN failed (1 17)", "SYN Enabled", "SYN transfer starting"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
  EXPECT_EQ(log.find("KVT ZOL"), std::string::npos);
  EXPECT_EQ(bus.delivered, 1);
}

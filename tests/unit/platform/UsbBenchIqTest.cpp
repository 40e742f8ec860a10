// The bench's I/Q device behind the USB door of a station root: which
// device it lets open and what it answers, the samples its blocks carry
// (tones at their frequency and level, phase-continuous from block to
// block, noise of its power), the real-time pacing and the time-outs when
// nothing flows, and that only a station root selects it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestRoot.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Usb.h"
#include "platform/UsbBenchIq.h"

namespace {

constexpr double FS = 2147483647.0;
constexpr int FRAMES = 4096;  // complex samples a 32 KiB block

void plug(const TestRoot& root, const std::string& dir, const char* vendor, const char* product) {
  std::filesystem::create_directories(root.path("sys/bus/usb/devices/" + dir));
  root.write("sys/bus/usb/devices/" + dir + "/idVendor", std::string(vendor) + "\n");
  root.write("sys/bus/usb/devices/" + dir + "/idProduct", std::string(product) + "\n");
}

// The device opened, its FIFO on, and transfers the test hands back.
struct Stream {
  explicit Stream(const TestRoot& root, const std::string& file) : root(root) {
    plug(root, "1-1.3", "1d50", "6103");
    std::filesystem::create_directories(root.path("var/bench"));
    root.write("var/bench/iq", "device 1d50 6103\nrate 192000\n" + file);
    bus = usbOpenBenchIq(IQ_SHARED_FILE);
    EXPECT_EQ(bus->listDevices(), 1);
    EXPECT_EQ(bus->open(0), 0);
  }
  void syn() {
    unsigned char b = 0;
    ASSERT_EQ(bus->controlIn(0xC0, 0xE1, 1, 0xE900, &b, 1, 0), 1);
    ASSERT_EQ(b, 0xE9);
  }
  UsbTransfer* submit(unsigned timeoutMs = 2000) {
    UsbTransfer* t = bus->allocTransfer();
    buffers.emplace_back(32768);
    t->endpoint = 0x86;
    t->buffer = buffers.back().data();
    t->length = 32768;
    t->timeoutMs = timeoutMs;
    t->callback = [](UsbTransfer* done) { static_cast<Stream*>(done->userData)->completed.push_back(done); };
    t->userData = this;
    EXPECT_EQ(bus->submitTransfer(t), 0);
    return t;
  }
  // Handles events until one more transfer came back (bounded, so that a
  // device that never answers fails the test rather than hanging it).
  UsbTransfer* next() {
    size_t before = completed.size();
    for (int round = 0; round < 2000 && completed.size() == before; round++) bus->handleEvents();
    return completed.size() > before ? completed.back() : nullptr;
  }
  // The complex samples of a completed block.
  static std::vector<std::complex<double>> samples(const UsbTransfer* t) {
    std::vector<std::complex<double>> z(t->actualLength / 8);
    for (size_t n = 0; n < z.size(); n++) {
      int32_t iq[2];
      std::memcpy(iq, t->buffer + 8 * n, 8);
      z[n] = {static_cast<double>(iq[0]), static_cast<double>(iq[1])};
    }
    return z;
  }

  const TestRoot& root;
  std::unique_ptr<SimulatedUsbBus> bus;
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<UsbTransfer*> completed;
};

// The amplitude of the tone at hz in the samples (relative to full scale).
double amplitude(const std::vector<std::complex<double>>& z, double hz) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < z.size(); n++) sum += z[n] * std::polar(1.0, -2 * M_PI * hz * n / 192000.0);
  return std::abs(sum) / z.size() / FS;
}

double db(double amplitude) { return 20 * std::log10(amplitude); }

}  // namespace

TEST(BenchIqDevice, OpensOnlyTheDeviceTheFileNamesAndAnswersItsRequestsFromTheFile) {
  TestRoot root;
  plug(root, "1-1.3", "1d50", "6103");
  plug(root, "1-1.4", "0d8c", "01af");
  root.write("var/bench/iq",
             "device 1d50 6103\nserial XYZ-9\ndriver 3 7\nhardware 5 6\noffsets 1.5 -2.25 -10\n");
  auto bus = usbOpenBenchIq(IQ_SHARED_FILE);
  ASSERT_EQ(bus->listDevices(), 2) << "the root's sysfs tree";
  UsbDeviceIds a{}, b{};
  ASSERT_EQ(bus->deviceIds(0, &a), 0);
  ASSERT_EQ(bus->deviceIds(1, &b), 0);
  EXPECT_EQ(a.vendor, 0x1d50);
  EXPECT_EQ(a.product, 0x6103);
  EXPECT_EQ(b.vendor, 0x0d8c);
  EXPECT_EQ(bus->open(1), USB_ERROR_ACCESS) << "the sound interface is not the I/Q device";
  ASSERT_EQ(bus->open(0), 0);

  auto f = [](float v) {
    std::vector<unsigned char> out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
  };
  struct Case {
    uint8_t request;
    uint16_t value, index, length;
    std::vector<unsigned char> want;
  } cases[] = {
      {0xFF, 0, 0, 2, {3, 7}},
      {0xA2, 0x404C, 0x151, 2, {5, 6}},
      {0xA2, 0x4000, 0x151, 32, {'X', 'Y', 'Z', '-', '9'}},
      {0xA2, 0x4028, 0x151, 4, f(1.5f)},
      {0xA2, 0x402C, 0x151, 4, f(-2.25f)},
      {0xA2, 0x4030, 0x151, 4, f(-10.0f)},
      {0xE1, 0, 0xE900, 1, {0}},
      {0xE1, 0, 0xE800, 1, {0}},
      {0xE1, 1, 0xE900, 1, {0xE9}},
  };
  for (const Case& c : cases) {
    unsigned char data[32] = {};
    int rc = bus->controlIn(0xC0, c.request, c.value, c.index, data, c.length, 0);
    ASSERT_EQ(rc, static_cast<int>(c.want.size())) << std::hex << c.value;
    EXPECT_EQ(std::vector<unsigned char>(data, data + rc), c.want) << std::hex << c.value;
  }
  unsigned char data[4];
  EXPECT_EQ(bus->controlIn(0xC0, 0xA2, 0x4444, 0x151, data, 4, 0), USB_ERROR_PIPE) << "an unknown request stalls";

  // Unplugged on the bench: gone from the list; no file: nothing to open.
  std::filesystem::remove_all(root.path("sys/bus/usb/devices/1-1.4"));
  EXPECT_EQ(bus->listDevices(), 1);
  std::filesystem::remove(root.path("var/bench/iq"));
  EXPECT_EQ(bus->listDevices(), 1);
  EXPECT_EQ(bus->open(0), USB_ERROR_ACCESS);
}

TEST(BenchIqDevice, BlocksCarryTheTonesAtTheirLevelsPhaseContinuousAndTheNoiseAtItsPower) {
  TestRoot root;
  {
    // Half a cycle over in each block at this frequency: a tone that
    // started again at each block would cancel itself over two.
    const double hz = 15023.4375, other = -40031.25;
    Stream s(root, "tone 15023.4375 -30\ntone -40031.25 -50\n");
    s.syn();
    s.submit();
    s.submit();
    UsbTransfer* first = s.next();
    UsbTransfer* second = s.next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->status, USB_TRANSFER_COMPLETED);
    EXPECT_EQ(first->actualLength, 32768);
    auto z = Stream::samples(first), z2 = Stream::samples(second);
    z.insert(z.end(), z2.begin(), z2.end());
    EXPECT_NEAR(db(amplitude(z, hz)), -30, 0.05);
    EXPECT_NEAR(db(amplitude(z, other)), -50, 0.05);
    EXPECT_LT(db(amplitude(z, 3000)), -100) << "nothing elsewhere";
  }
  {
    Stream s(root, "noise -20\n");
    s.syn();
    s.submit();
    UsbTransfer* t = s.next();
    ASSERT_NE(t, nullptr);
    double power = 0;
    for (auto v : Stream::samples(t)) power += std::norm(v) / (FS * FS);
    EXPECT_NEAR(10 * std::log10(power / FRAMES), -20, 0.3);
  }
}

TEST(BenchIqDevice, BlocksComeAtTheRateAndTheFileIsTakenUpWhileStreaming) {
  TestRoot root;
  Stream s(root, "tone 6000 -20\n");
  s.syn();
  for (int i = 0; i < 4; i++) s.submit();
  const uint64_t t0 = monoUs();
  const int blocks = 12;
  for (int i = 0; i < blocks; i++) {
    UsbTransfer* t = s.next();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->status, USB_TRANSFER_COMPLETED);
    s.bus->submitTransfer(t);
  }
  // 4096 samples at 192 kHz are 21.3 ms: twelve blocks never come sooner
  // than that many periods, whatever the machine (a slow one only adds).
  EXPECT_GE(monoUs() - t0, static_cast<uint64_t>(blocks * 21333 * 0.95));

  s.root.write("var/bench/iq.tmp", "device 1d50 6103\ntone -12000 -40\n");
  std::filesystem::rename(s.root.path("var/bench/iq.tmp"), s.root.path("var/bench/iq"));
  bool changed = false;
  for (int i = 0; i < 100 && !changed; i++) {
    UsbTransfer* t = s.next();
    ASSERT_NE(t, nullptr);
    auto z = Stream::samples(t);
    changed = std::fabs(db(amplitude(z, -12000)) + 40) < 0.1 && db(amplitude(z, 6000)) < -100;
    s.bus->submitTransfer(t);
  }
  EXPECT_TRUE(changed) << "the new tone replaces the old one";
}

TEST(BenchIqDevice, NothingFlowsBeforeTheFifoIsOnOrWithTheStreamOffAndTransfersTimeOut) {
  for (const char* file : {"", "stream off\n"}) {
    TestRoot root;
    Stream s(root, file);
    if (*file) s.syn();
    const uint64_t t0 = monoUs();
    s.submit(300);
    UsbTransfer* t = s.next();
    ASSERT_NE(t, nullptr) << file;
    EXPECT_EQ(t->status, USB_TRANSFER_TIMED_OUT) << file;
    EXPECT_EQ(t->actualLength, 0);
    EXPECT_GE(monoUs() - t0, 300000u) << "not before its time-out " << file;
  }
}

TEST(BenchIqDevice, OnlyAStationRootSelectsIt) {
  TestRoot root;
  auto bench = usbOpenBus();
  EXPECT_NE(dynamic_cast<SimulatedUsbBus*>(bench.get()), nullptr);
  setSysRoot("");
  auto board = usbOpenBus();
  setSysRoot(root.dir());
  EXPECT_EQ(dynamic_cast<SimulatedUsbBus*>(board.get()), nullptr) << "the board's bus is libusb";
}

TEST(BenchIqDevice, APulledOutDeviceFailsWhatIsInFlightAndEveryRequestAfter) {
  TestRoot root;
  Stream s(root, "tone 6000 -20\n");
  s.syn();
  s.submit();
  s.submit();
  UsbTransfer* t = s.next();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->status, USB_TRANSFER_COMPLETED);
  // The device looks at the bus every 100 ms: the blocks stop within a
  // few of their 21 ms.
  std::filesystem::remove_all(root.path("sys/bus/usb/devices/1-1.3"));
  for (int i = 0; i < 100 && t->status == USB_TRANSFER_COMPLETED; i++) {
    s.bus->submitTransfer(t);
    t = s.next();
    ASSERT_NE(t, nullptr);
  }
  EXPECT_EQ(t->status, USB_TRANSFER_NO_DEVICE);
  EXPECT_EQ(s.bus->submitTransfer(t), USB_ERROR_NO_DEVICE);
  unsigned char b = 0;
  EXPECT_EQ(s.bus->controlIn(0xC0, 0xE1, 1, 0xE900, &b, 1, 0), USB_ERROR_NO_DEVICE);
}

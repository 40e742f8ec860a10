// The USB I/Q spectrum: the library's transform beside a plain radix-2
// reference of the same size, the whole spectrum line, and the stream's
// cost per block through the thread's own callback (a device that always
// has the next block ready, no client-side sending), and the same stream
// against the bench's I/Q device in real time.
//
//   scripts/build release && build/release/benchmarks/bench_usb_spectrum
//
// The share of one core the stream costs at 192 kHz with a divider of 4
// (4096 complex samples a block: 46.9 blocks a second, 11.7 of them
// transformed) is printed from the measured figures at the end.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <vector>

#include "platform/Paths.h"
#include "platform/Usb.h"
#include "platform/UsbSimulated.h"
#include "state/Defaults.h"
#include "state/Works.h"
#include "trx/UsbSpectrum.h"
#include "trx/ZolRead.h"

namespace {

std::vector<float> block() {
  std::vector<float> s(8192);
  for (int n = 0; n < 4096; n++) {
    s[2 * n] = static_cast<float>(0.7 * std::cos(2 * M_PI * 301.3 * n / 4096));
    s[2 * n + 1] = static_cast<float>(0.7 * std::sin(2 * M_PI * 301.3 * n / 4096));
  }
  return s;
}

// The textbook radix-2 decimation-in-frequency transform with a twiddle
// table, then bit reversal: what a hand-written transform costs.
void radix2(std::complex<double>* x, const std::complex<double>* tw, int n) {
  for (int size = n, step = 1; size > 1; size /= 2, step *= 2) {
    const int half = size / 2;
    for (int g = 0; g < n; g += size)
      for (int k = 0; k < half; k++) {
        std::complex<double> a = x[g + k], b = x[g + k + half];
        x[g + k] = a + b;
        x[g + k + half] = (a - b) * tw[k * step];
      }
  }
  for (int i = 1, j = 0; i < n; i++) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
}

void BM_Radix2Reference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::complex<double>> tw(n / 2), x(n), in(n);
  for (int k = 0; k < n / 2; k++) tw[k] = std::polar(1.0, -2 * M_PI * k / n);
  auto s = block();
  for (int j = 0; j < n; j++) in[j] = {s[2 * j], s[2 * j + 1]};
  for (auto _ : state) {
    x = in;
    radix2(x.data(), tw.data(), n);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_Radix2Reference)->Arg(2048)->Arg(4096);

void BM_FftwTransform(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto* x = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
  fftw_plan plan = fftw_plan_dft_1d(n, x, x, FFTW_FORWARD, FFTW_ESTIMATE);
  auto s = block();
  for (auto _ : state) {
    for (int j = 0; j < n; j++) {
      x[j][0] = s[2 * j];
      x[j][1] = s[2 * j + 1];
    }
    fftw_execute(plan);
    benchmark::DoNotOptimize(x);
  }
  fftw_destroy_plan(plan);
  fftw_free(x);
}
BENCHMARK(BM_FftwTransform)->Arg(2048)->Arg(4096);

double lineNs[2];

void BM_SpectrumLine(benchmark::State& state) {
  const char e = state.range(0) == 2048 ? '0' : '1';
  auto s = block();
  unsigned char out[USB_SPECTRUM_LARGE_LINE];
  auto t0 = std::chrono::steady_clock::now();
  long count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SpectrumLine(s.data(), 8192, e, out));
    count++;
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / count;
  lineNs[e == '0' ? 0 : 1] = ns;
}
BENCHMARK(BM_SpectrumLine)->Arg(2048)->Arg(4096);

// A device that always has the next block: every round completes the
// oldest transfer with the same block of samples, until the count is
// spent.
class EndlessBus : public SimulatedUsbBus {
 public:
  EndlessBus(Works* w, long blocks) : works(w), left(blocks) {
    devices = {{1, 2}};
    samples.resize(8192);
    for (int i = 0; i < 8192; i++) samples[i] = static_cast<int32_t>(1.5e9 * std::sin(i * 0.37));
    const std::vector<unsigned char> offset(4, 0);
    for (uint16_t value : {0x4000, 0x4028, 0x402C, 0x4030}) answers[{0xA2, value, 0x151}] = offset;
    answers[{0xE1, 1, 0xE900}] = {0xE9};
  }

 protected:
  bool complete(UsbTransfer* t) override {
    if (left-- <= 0) {
      works->setup->EnableFFT = '0';
      return false;
    }
    std::memcpy(t->buffer, samples.data(), 32768);
    t->status = USB_TRANSFER_COMPLETED;
    t->actualLength = 32768;
    return true;
  }

 private:
  Works* works;
  long left;
  std::vector<int32_t> samples;
};

double streamNs = 0;

double threadNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// A station whose stream transforms one block in four into 4096-point
// lines for an authorised client whose socket is closed (the sender drops
// the frame), looking for the device with these ids.
std::unique_ptr<Station> streamingStation(int vendor, int product) {
  auto station = std::make_unique<Station>();
  station->link();
  Works* w = &station->works;
  InitGlobalVar(w);
  w->trx.usbVendor = vendor;
  w->trx.usbTransceiver = product;
  w->core.running = 1;
  w->setup->spectrumSource = '1';
  w->setup->Enable1600 = '1';
  w->trx.statusDivide = 4;
  w->remote.clientAuthorized = 1;
  w->remote.clientFd = -1;
  w->alarms.startupMute = 1;
  return station;
}

// Per block: the callback's conversion of every block, the transform of
// one in four, with an authorised client whose socket is closed (the
// sender drops the frame). Counted in the thread's own processor time, so
// the thread's 1 ms pause between event rounds (a sleep) is not.
void BM_StreamPerBlock(benchmark::State& state) {
  auto station = streamingStation(1, 2);
  Works* w = &station->works;
  const long blocks = 400;
  double total = 0;
  long n = 0;
  for (auto _ : state) {
    w->setup->EnableFFT = '1';
    EndlessBus bus(w, blocks);
    double t0 = threadNs();
    ZOLReadOn(w, &bus);
    total += threadNs() - t0;
    n += blocks;
  }
  streamNs = total / n;
  state.counters["cpu_ns_per_block"] = streamNs;
}
BENCHMARK(BM_StreamPerBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

double benchShare = 0;

// The same thread for three seconds against the bench's I/Q device on a
// station root of its own (three tones and noise, paced in real time):
// the share of one core the bench's stream takes inside hfamp, the
// device's synthesis included.
void BM_BenchDeviceStream(benchmark::State& state) {
  namespace fs = std::filesystem;
  char dir[] = "/tmp/hfamp-iq-bench.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary root");
    return;
  }
  const fs::path root = dir;
  fs::create_directories(root / "sys/bus/usb/devices/1-1.3");
  fs::create_directories(root / "var/bench");
  fs::create_directories(root / "var/log");
  std::ofstream(root / "sys/bus/usb/devices/1-1.3/idVendor") << "04b4\n";
  std::ofstream(root / "sys/bus/usb/devices/1-1.3/idProduct") << "00f1\n";
  std::ofstream(root / "var/bench/iq") << "device 04b4 00f1\nserial B\noffsets 18.5 0 -10\nrate 192000\n"
                                          "noise -100\ntone 15000 -30\ntone -40000 -60\ntone 62000 -45\n";
  setSysRoot(root.string());
  auto station = streamingStation(0x04b4, 0x00f1);
  Works* w = &station->works;
  for (auto _ : state) {
    w->setup->EnableFFT = '1';
    std::thread stopper([w] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      w->setup->EnableFFT = '0';
    });
    auto bus = usbOpenBus();
    auto t0 = std::chrono::steady_clock::now();
    double c0 = threadNs();
    ZOLReadOn(w, bus.get());
    double cpu = threadNs() - c0;
    double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    stopper.join();
    benchShare = cpu / wall;
  }
  state.counters["core_share"] = benchShare;
  setSysRoot("");
  fs::remove_all(root);
}
BENCHMARK(BM_BenchDeviceStream)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double blocksPerSecond = 192000.0 / 4096.0;
  if (streamNs > 0)
    std::printf("stream at 192 kHz, divider 4, 4096-point lines: %.2f %% of one core (%.1f us a block)\n",
                streamNs * blocksPerSecond / 1e9 * 100, streamNs / 1000);
  if (benchShare > 0)
    std::printf("the same on the bench's I/Q device (3 tones and noise made in the thread): %.2f %% of one core\n",
                benchShare * 100);
  if (lineNs[0] > 0 && lineNs[1] > 0)
    std::printf("spectrum line: %.1f us (2048 points), %.1f us (4096 points)\n", lineNs[0] / 1000,
                lineNs[1] / 1000);
  return 0;
}

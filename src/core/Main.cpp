#include "core/Main.h"

#include <opus/opus.h>
#include <signal.h>

#include <cstring>

#include "amp/StartupBurst.h"
#include "config/BandConfig.h"
#include "config/Banks.h"
#include "config/FanCurves.h"
#include "config/Filters.h"
#include "config/RemoteOperation.h"
#include "config/SaveFile.h"
#include "config/Setup.h"
#include "config/TuneProcedure.h"
#include "core/Splash.h"
#include "core/Threads.h"
#include "core/Watchdog.h"
#include "display/Fb.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "display/Text.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ServiceNotify.h"
#include "platform/Threads.h"
#include "remote/RemoteKeying.h"
#include "state/CmdRing.h"
#include "state/Defaults.h"
#include "state/Globals.h"
#include "state/TinyMailbox.h"
#include "state/TrxAccess.h"
#include "state/Works.h"
#include "system/Network.h"
#include "trx/Cat.h"
#include "trx/UsbIds.h"
#include "ui/Menus.h"
#include "ui/Screen.h"

// An empty body is enough to replace the default action. Unlike an ignored signal, a caught one
// returns to its default in a program started through exec.
void sighandler(int) {}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = sighandler;
  sigemptyset(&sa.sa_mask);
  // Lets an interrupted read or write resume instead of failing with EINTR; sleeps and poll still
  // return early.
  sa.sa_flags = SA_RESTART;
  for (int sig = 1; sig <= 30; sig++) {
    // Interrupt and terminate still end the process at once; child, I/O
    // and the synchronous faults keep their defaults; kill and stop
    // cannot be caught.
    switch (sig) {
      case SIGINT:
      case SIGTERM:
      case SIGCHLD:
      case SIGIO:
      case SIGILL:
      case SIGBUS:
      case SIGFPE:
      case SIGSEGV:
      case SIGKILL:
      case SIGSTOP:
        continue;
      default:
        // This covers SIGPIPE too, so writing to a closed socket returns an error instead of
        // ending the process.
        sigaction(sig, &sa, nullptr);
    }
  }
}

namespace {

// The model is compared as the character '1', not the number 1. The supervisor's screen saver
// chooses its picture by the same test.
const char* startImage(Works* works) { return works->amp.ampModel.load() == '1' ? "start120" : "start"; }

// getPng is given no name, so imageName must be set before the call.
void showImage(Works* works, const char* name) {
  works->display.imageName.set(name);
  getPng(works, 1);
  fbSetBack(works->display.fb);
  fbRealize(works->display.fb);
}

void loadFonts() {
  const char* bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const char* oblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
  // The slot is the font number that drawing code passes to putString: slot 9, size 30, serves the
  // splash countdown and the closing message. Slot 3 is not filled here.
  struct {
    int slot;
    const char* path;
    int size;
  } fonts[] = {{0, bold, 24},
               {1, sans, 22},
               {2, "/opt/fonts/PTS55F_W.ttf", 22},
               {4, "/opt/fonts/PTS75F_W.ttf", 24},
               {5, sans, 8},
               {6, sans, 14},
               {7, oblique, 24},
               {8, sans, 20},
               {9, sans, 30},
               {10, sans, 18},
               {11, bold, 21}};
  for (auto& f : fonts) TTFLoad(f.path, f.size, f.slot);
}

// Encoder and decoder fail independently: a failed one leaves a null pointer and clears its own
// compression setting, and start-up goes on. Opus accepts only sample rates of 8000, 12000, 16000,
// 24000 or 48000.
void createOpus(Works* works) {
  RemoteState& r = works->remote;
  int err = 0;
  r.opusEncoder = opus_encoder_create(r.sampleRate, 2, OPUS_APPLICATION_AUDIO, &err);
  if (r.opusEncoder == nullptr || err != OPUS_OK) {
    logError("failed to create an encoder: %s", opus_strerror(err));
    r.opusEncoder = nullptr;
    r.audioCompressActive = 0;
  } else {
    // audioCompressActive holds the bit rate itself, in bits per second. A rejected rate is only
    // logged and the encoder is kept.
    err = opus_encoder_ctl(r.opusEncoder, OPUS_SET_BITRATE(r.audioCompressActive.load()));
    if (err != OPUS_OK) logError("failed to set bitrate: %s", opus_strerror(err));
  }
  r.opusDecoder = opus_decoder_create(r.sampleRate, 2, &err);
  if (r.opusDecoder == nullptr || err != OPUS_OK) {
    logError("failed to create decoder: %s", opus_strerror(err));
    r.opusDecoder = nullptr;
    r.audioCompress = 0;
  }
}

bool anyRemoteSetting(Orsasetup* s) {
  return s->EnableWrite == '1' || s->EnableRead == '1' || s->EnableCAT == '1' || s->EnableFFT == '1';
}

// The flags are tested first because ExitThreadRemote sets all four to '0'. StartThreadCommRemote
// then starts exactly those that are '0', so with only EnableCAT on at entry, a successful probe
// starts all four threads.
void remoteStart(Works* works) {
  Orsasetup* s = works->setup;
  if (!anyRemoteSetting(s)) return;
  ExitThreadRemote(works);
  sleepMs(2000);
  bool found = Find_Remote_Settings(works) == 0;
  // Called even when the settings were not found, since the results are combined only afterwards.
  // Here nonzero means success, whereas Find_Remote_Settings reports it with 0.
  bool audio = Get_AudioZOL(works) != 0;
  if (found && s->serialLinkEnable == '1' && audio) {
    works->remote.remoteRestart = 0;
    trace("Remote GO!\n");
  } else {
    works->remote.remoteRestart = 1;
  }
  works->core.remoteProbed = 1;
  if (works->remote.remoteRestart == 0) StartThreadCommRemote(works);
  sleepMs(2000);
}

// The joinable test matters because joining a thread that never started, or was already joined,
// throws. A null text joins silently.
void joinLogged(std::thread& t, bool condition, const char* text) {
  if (!condition || !t.joinable()) return;
  t.join();
  if (text != nullptr) logInfo("%s", text);
}

void shutdown(Works* works) {
  Orsasetup* s = works->setup;
  FbContext* fb = works->display.fb;
  serviceNotifyStopping();
  // First, while the CAT relay is still open: nothing stays keyed without
  // its operator.
  releaseRemoteKeying(works, "station shutdown");
  trace("Close..\n");
  showImage(works, startImage(works));
  fbSetBack(fb);
  putString(9, 330, 400, "Error! Close Program! Restart hw.", 255, 255, 255, fb);
  fbRealize(fb);
  sleepMs(2000);
  logInfo("Communicator operations end");
  // Threads blocked in a pause or a read get back to their loop test.
  wakeAll();
  joinLogged(thrKey, s->EnableKeyb == '1', "Communicator joined Key end");
  joinLogged(thrFFT, s->EnableFFT == '1', "Communicator joined FFT end");
  joinLogged(thrLeggi, s->EnableRead == '1', nullptr);
  joinLogged(thrScrivi, s->EnableWrite == '1', nullptr);
  joinLogged(thrWsock, s->WebSocket != '0', "Communicator joined Wsocket end");
  joinLogged(thrCat, s->EnableCAT == '1', "Communicator joined Cat end");
  joinLogged(thrCatSer, s->catSerialEnable == '1', "Communicator joined CatSerial end");
  joinLogged(thrSer, s->serialLinkEnable == '1', "Communicator joined Serial end");
  if (s->EnableLinear == '1' && JoinThreadLinear()) logInfo("Communicator joined Linear end");
  joinLogged(thrTime, s->EnableTime == '1', "Communicator joined Time end");
  joinLogged(thrGPIO, s->EnableGPIO == '1', "Communicator joined GPIO end");
  JoinRemainingThreads(works);
  if (works->remote.opusEncoder) opus_encoder_destroy(works->remote.opusEncoder);
  if (works->remote.opusDecoder) opus_decoder_destroy(works->remote.opusDecoder);
  works->remote.opusEncoder = nullptr;
  works->remote.opusDecoder = nullptr;
  trace("Closed!\n");
}

}  // namespace

int hfampMain(Station& station) {
  Works* works = &station.works;

  // 1. Who we are.
  trace("START Main ----------------------------------------------------------------\n");
  trace("VELMAR version %s\n", SW_VERSION);
  logInfo("VELMAR version %s", SW_VERSION);

  // 2. The display.
  FbContext* fb = fbInit();

  // 3. Signals that must not end or stop the process.
  InstallSignalHandlers();

  // 4. The record (zero-filled by the station's construction) and its companions.
  snprintf(works->core.swVersion, sizeof works->core.swVersion, "%s", SW_VERSION);
  works->display.fb = fb;
  for (auto& slot : works->amp.cmdQueue) slot = 0;
  works->amp.cmdQueueHead = 0;
  works->amp.cmdQueueTail = 0;
  works->amp.microState = 0;
  works->core.startupDone = 0;
  station.link();
  InstallStarters(works);

  // 5. Defaults.
  InitGlobalVar(works);
  CntIP = CntDNS = CntNetMask = CntGateway = 3;

  // 6. Configuration, in this order, from a tidy directory whose secrets
  // nobody else can read.
  TidySaveDirs();
  GuardSecretFiles();
  LoadNameVELMAR(works);
  InitMicroCmd(works);
  ReadVentolaFile(works, 0);
  ReadVentolaFile(works, 1);
  ReadVentolaFile(works, 2);
  LoadTabFiltri(works);
  readSetup(works);
  LoadTuneProcedure(works);
  LoadRemoteOperation(works);
  LoadUsbIds(works);
  LoadConfigOffsetFile(works);
  ReadConfigFile(works);
  VerifyTemperature(works);
  InitGrid();
  LoadAllBankTable(works, works->config.numBanco);

  // 7. The supervisor re-evaluates the frequency at its first cycle.
  works->core.bandRow = -1;
  trace("ModeWorkIdx %i \n", works->trx.modeWorkIdx.load());

  // 8. Transceiver record and spectrum buffers.
  {
    std::lock_guard<std::mutex> lock(*works->paramLock);
    memset(works->trxParams, 0, sizeof(TrxParams));
    memset(station.spectrumLines, 0, sizeof station.spectrumLines);
    station.link();
  }

  // 9. Network parameters.
  ReadLanParam();

  // 10. Fonts.
  loadFonts();

  // 11. Front panel.
  StartThreadGPIO(works);

  // 12. The Tiny's start-up command, then the amplifier link.
  sleepMs(1000);
  CmandoTinyconAttesaStato(works, 197);
  sleepMs(100);
  StartThreadLinear(works);
  sleepMs(1000);

  // 13. Splash picture.
  waitZOL = 10;
  works->ui.lastKeyTime = wallTime();
  showImage(works, startImage(works));

  // 14. Splash countdown while the link comes up.
  startInitThread = 1;
  startThread(thInit, LoadThread, works, "LoadThread");
  sleepMs(static_cast<unsigned>(waitZOL.load() + 1) * 1000u);
  startInitThread = 0;

  // 15. Network information and update cleanup.
  StartThreadLANinfo(works);
  StartThreadAggFw(works);

  // 16. Status picture.
  showImage(works, "statusB");

  // 17. Menus and the first button bar.
  InitMenuOrsa(works);
  {
    TrxParams snapshot{};
    LoadButtons(works, &snapshot);
    if (getParameters(&snapshot, works) == 0) works->core.frequency = static_cast<uint32_t>(snapshot.frequency);
  }

  // 18. Audio compression.
  createOpus(works);

  // 19. Keyboard, remote server, transceiver serial link.
  StartThreadKeyb(works);
  StartThreadSoket(works);
  StartThreadZOL(works);

  // 20. Remote operation, when any remote setting is on.
  remoteStart(works);

  // 21. CAT sensing and the supervisor.
  StartThreadCATserial(works);
  StartThreadTime(works);

  // Started: the service manager's watchdog counts from here. Without a
  // supervisor this loop pings it, watching the link alone.
  serviceNotifyReady();
  WatchdogPacer watchdog;
  uint64_t watchdogMs = serviceWatchdogMs();
  if (watchdogMs > 0) logInfo("watchdog: the service manager expects a ping within %llu ms",
                              static_cast<unsigned long long>(watchdogMs));
  WatchdogStart(works, watchdog, watchdogMs, monoMs());

  // 22. Idle until told to stop.
  while (works->core.running.load() != 0) {
    sleepMs(1000);
    if (works->core.timerRunning.load() == 0) WatchdogCycle(works, watchdog, monoMs());
  }

  shutdown(works);
  return 0;
}

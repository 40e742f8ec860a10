// hfamp-bench: the simulated station the controller runs against on a PC.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AmpController.h"
#include "Sound.h"
#include "Control.h"
#include "FreshSetup.h"
#include "Ft817.h"
#include "LogRotation.h"
#include "Panel.h"
#include "Ready.h"
#include "Remote.h"
#include "Runner.h"
#include "Screen.h"
#include "Station.h"
#include "Transceiver.h"
#include "TuningDemo.h"
#include "IqDevice.h"
#include "Web.h"

namespace fs = std::filesystem;

namespace {

// Parses the command line and either runs one of the short commands (ctl, snapshot, layout) or
// brings up a whole simulated station and stays with it until it ends. A run goes through
// runStation: signals are blocked, the root is laid out, then the control channel, the peers, the
// web panel and the setup files come up, and hfamp starts last because it depends on them all. One
// loop then waits for hfamp's end, a signal or the deadline, and its result picks the exit code.
// The shared state is the Station object, which the request callbacks hold by reference, so each
// exit path after a start stops what was started before the object goes away.
constexpr int kStopGraceMs = 3000;
// Returned when runner.stop reports that the grace time passed and hfamp had to be killed,
// whatever wait status that left behind.
constexpr int kKilledExitCode = 124;
// The panel's power-off (the Tiny cut the power): an end, not a crash.
constexpr int kPoweredOffExitCode = 3;

// The figures here are plain text, not built from the constants: the 3 s, the 124 and the 3 repeat
// kStopGraceMs, kKilledExitCode and kPoweredOffExitCode, and the log default repeats what
// bench::LogRotation starts with. A change to one of those has to be made here too.
const char kUsage[] =
    "usage:\n"
    "  hfamp-bench [--root DIR] [--for SECONDS] [--hfamp PATH] [--quiet] [--web PORT | --no-web]\n"
    "              [--log-max BYTES] [--remote-lan] [--tuning]\n"
    "      Lays out a station root, starts the simulated peers and runs\n"
    "      \"hfamp --root ROOT\" until Ctrl-C, SIGTERM, the end of --for, or\n"
    "      until hfamp ends by itself. Prints \"root: PATH\" as its first line,\n"
    "      \"web: URL\" (the web panel), then once the main screen is drawn\n"
    "      \"remote: URL password P\" (the remote console, or why there is none)\n"
    "      and \"ready: ...\" with the screen, remote and web addresses.\n"
    "      The remote server listens on 127.0.0.1 only; --remote-lan opens it\n"
    "      to every address. A root without setup.txt gets the station's whole\n"
    "      fresh file with the bench's sound devices (AudioIn: benchin, AudioOut:\n"
    "      benchout) and TcpPort 0: the station listens on a free port of its\n"
    "      own listen's choosing, named by the remote: line.\n"
    "      Each log under ROOT/var/log is rotated once it passes --log-max bytes\n"
    "      (16 MiB), looked at once a second: LOG.1 is the newest old part, LOG.3\n"
    "      the oldest kept; a part can pass BYTES by what that second brought.\n"
    "      Without --root a fresh temporary root is made and kept after the end\n"
    "      (a few MB; its logs stay for reading): remove it when done.\n"
    "      --tuning sets the station up for tuning: AutoTuneMode 1 in setup.txt,\n"
    "      the bank's bands (when it has no file yet) with the amplifier in line,\n"
    "      the tuner on and 0.5 W of drive, the 40 m dipole on antennas 1..3.\n"
    "      The controller is the hfamp beside hfamp-bench, or $HFAMP,\n"
    "      or --hfamp. Exit code: hfamp's own when it ended by itself (128 +\n"
    "      signal for a crash); 3 when the panel powered the station off (hold\n"
    "      BACK/PWROFF); when stopped, 0 if it ended within 3 s of SIGTERM, 124\n"
    "      if it had to be killed, otherwise its exit code; 1 for a start that\n"
    "      cannot succeed, 2 for a bad option.\n"
    "  hfamp-bench ctl ROOT VERB [ARGS...]\n"
    "      One request to the bench running on ROOT; prints the answer. Exit\n"
    "      code 0 for \"ok\", 1 otherwise, 2 when no bench runs there.\n"
    "      Verbs: ping, fail COMMAND [EXITCODE [TEXT]], unfail COMMAND,\n"
    "      mount-state [optset|root], board cpu C GPU_C (what my_temp prints),\n"
    "      system versions SW FW | link up|down (what my_rumo reports),\n"
    "      system update [normal|service] ok|silent|error CODE MESSAGE...\n"
    "          (what the update script prints), key F10|F11|F12|SYSRQ [repeat N]\n"
    "          (the service keyboard),\n"
    "      peers, and PEER ARGS... for each peer:\n"
    "        amp freq HZ | drive WATTS | antenna-swr N RATIO |\n"
    "            antenna-load N OHMS REACTANCE | antenna-model N NAME |\n"
    "            ambient C | thermal-tau SECONDS |\n"
    "            temp PA SINK | temp auto | state | fault silence SECONDS | fault crc RATE |\n"
    "            fault refuse COUNT | fault reset | fault bits HEX | fault swr |\n"
    "            fault clear | noise REL | glitch RATE | stray-pf PF | stray-nh NH |\n"
    "            tolerance REL | inductor-q Q | bridge ideal\n"
    "            (the simulated amplifier controller; the last seven: its SWR\n"
    "            bridge and tuner as built, all off at start)\n"
    "          Antenna models (antenna-model), whose load follows the counter's\n"
    "          frequency: dipole (a 40 m half-wave dipole, resonant at 7.1 MHz,\n"
    "          on 20 m of coax), vertical (a 6 m vertical on a few radials),\n"
    "          endfed (a 20 m wire fed at one end), dummy (a 50 ohm dummy load);\n"
    "          antenna-swr and antenna-load set a fixed load instead. The SWR in\n"
    "          \"amp state\" is computed from the raw forward and reflected readings\n"
    "          the controller sends (load-swr is the true one); the PA trips its\n"
    "          SWR protection when the drive makes more reflected power than a\n"
    "          third of its rating (20 W on the 60 W model) or than the reflected\n"
    "          threshold it was sent; without drive there is no forward power.\n"
    "        trx freq HZ | vfo A|B | mode N | tx on|off | silence SECONDS |\n"
    "            usb transceiver|audio on|off | cat on|off | state\n"
    "            (the maker's transceiver: EXT IO line, CAT ports, USB)\n"
    "        trx817 freq HZ | mode N | fault silence SECONDS | fault bcd |\n"
    "            fault short | fault clear | state   (an FT-817 on its CAT line)\n"
    "        iq tone HZ LEVEL | noise LEVEL|off | clear | stream on|off | state\n"
    "            (the transceiver's USB I/Q device, 192000 samples/s: a tone HZ\n"
    "            from the centre, signed; LEVEL in dB below full scale, -150..0,\n"
    "            as the remote console's USB spectrum shows it; noise is white,\n"
    "            LEVEL its total power; \"stream off\" stops the blocks)\n"
    "        button press N | button hold N SECONDS | button down N | button up N |\n"
    "            button state   (the front panel; N is 1..6, or several buttons\n"
    "            joined by commas, \"4,5,6\", pressed together)\n"
    "        audio source silence | tone HZ [LEVEL] | click | wav PATH\n"
    "            (what the bench's capture device benchin gives the station: the\n"
    "            transceiver's receive audio; LEVEL 0..1, 0.5 without one)\n"
    "      Frequencies, counts, modes and antennas are whole numbers in decimal.\n"
    "  hfamp-bench layout ROOT\n"
    "      Only lays out the station root.\n"
    "  hfamp-bench snapshot [--stale-ok] ROOT OUT.png\n"
    "      Writes what the station's screen (ROOT/dev/fb0) shows now. When no\n"
    "      bench runs on ROOT the frame is an old one: it is written, said, and\n"
    "      the exit code is 1 (0 with --stale-ok).\n";

// The defaults are a run without options. An empty root asks for a temporary folder and an empty
// hfamp for the search in runStation. forSeconds is optional because 0 is a valid length: unset
// means no deadline, while 0 ends the run at the first look at the clock. webPort 0 lets the
// system pick a free port.
struct Options {
  std::string root;
  std::optional<double> forSeconds;
  std::string hfamp;
  bool quiet = false;
  bench::LogRotation logs;
  bool web = true;
  int webPort = 0;
  bool remoteLan = false;
  bool tuning = false;
};

// Returns 2, the exit code for a bad option, so a caller can write "return usageError(...)" and
// main passes it on unchanged.
int usageError(const std::string& message) {
  std::cerr << "hfamp-bench: " << message << "; see hfamp-bench --help\n";
  return 2;
}

// The options that take a value, and what it is.
const char* const kValued[][2] = {{"--root", "a folder"},          {"--log-max", "a size in bytes"},
                                  {"--web", "a port"},             {"--hfamp", "the controller's path"},
                                  {"--for", "a number of seconds"}};

// Accepts "--name VALUE" and "--name=VALUE".
bool takeValue(const std::vector<std::string>& args, size_t* i, const std::string& name, std::string* value) {
  // Stays bound to the option word itself: moving *i on below changes the index, not what this
  // refers to.
  const std::string& a = args[*i];
  // The two-word form also moves *i onto the value, so the caller's loop steps past it and doesn't
  // read the value as an option of its own.
  if (a == name && *i + 1 < args.size()) {
    *value = args[++*i];
    return true;
  }
  // The "=" is part of the prefix, so a longer option that merely begins with the same letters
  // doesn't match. "--log-max=4096" gives "4096"; "--root=" matches too and gives an empty value,
  // which is why callers that need one test for it.
  if (a.rfind(name + "=", 0) == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

// The last word names an option that needs a value: what it needs.
std::string missingValue(const std::string& word) {
  // Only the bare word matches: "--root" gives "--root needs a folder", while "--root=" and words
  // outside the table give an empty string, meaning nothing is missing.
  for (const auto& v : kValued)
    if (word == v[0]) return std::string(v[0]) + " needs " + v[1];
  return "";
}

// Fills *o from left to right, so a repeated option keeps its last value. Returns 0, or 2 once the
// message is printed; the first bad word ends the parsing and *o may then be partly filled.
int parseOptions(const std::vector<std::string>& args, Options* o) {
  // Remembers that the options were given, which *o can't tell: port 0 is both the default and a
  // valid argument to --web.
  bool webPort = false, noWeb = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    // Has to come before the takeValue branches. For a last word such as "--for" they find no
    // value and would let it fall through to "unknown argument", which hides the real mistake.
    if (i + 1 == args.size() && !missingValue(a).empty()) {
      return usageError(missingValue(a));
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      // Leaves at once, so words after --help aren't looked at, while a bad word before it has
      // already ended the parsing with 2.
      std::exit(0);
    } else if (takeValue(args, &i, "--root", &value)) {
      if (value.empty()) return usageError("--root needs a folder");
      o->root = value;
    } else if (takeValue(args, &i, "--log-max", &value)) {
      char* end = nullptr;
      unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
      // strtoull stops at the first character that isn't a digit, so "16M" leaves end at "M" and
      // is refused. An empty value needs its own test, because there end points at the terminating
      // zero and looks like a full match.
      if (value.empty() || *end != '\0' || bytes < 1024)
        return usageError("--log-max needs a size in bytes of at least 1024, not \"" + value + "\"");
      o->logs.maxBytes = bytes;
    } else if (a == "--remote-lan") {
      o->remoteLan = true;
    } else if (a == "--tuning") {
      o->tuning = true;
    } else if (a == "--no-web") {
      o->web = false;
      noWeb = true;
    } else if (takeValue(args, &i, "--web", &value)) {
      std::string error;
      if (bench::parseWebAddress(value, &o->webPort, &error) != 0) return usageError(error);
      webPort = true;
    } else if (takeValue(args, &i, "--hfamp", &value)) {
      o->hfamp = value;
    } else if (takeValue(args, &i, "--for", &value)) {
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      // strtod also reads "inf" and "nan", which can't be turned into a deadline; isfinite refuses
      // them. Zero and fractions such as "0.5" are accepted.
      if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
        return usageError("--for needs a number of seconds, not \"" + value + "\"");
      o->forSeconds = seconds;
    } else {
      return usageError("unknown argument \"" + a + "\"");
    }
  }
  // Tested after the loop so that the order of the two options doesn't matter. --no-web twice, or
  // --web twice, is no contradiction.
  if (webPort && noWeb) return usageError("--web PORT and --no-web contradict each other: give one of them");
  return 0;
}

// Sets *root to an absolute path without symbolic links, making the folder first because canonical
// fails on a path that doesn't exist. Returns 0, or -1 with the reason already printed. Both
// branches leave the result of canonical in ec for the one test at the end.
int makeRoot(const Options& o, fs::path* root) {
  std::error_code ec;
  if (!o.root.empty()) {
    fs::create_directories(o.root, ec);
    if (ec) {
      std::cerr << "hfamp-bench: cannot create " << o.root << ": " << ec.message() << "\n";
      return -1;
    }
    *root = fs::canonical(o.root, ec);
  } else {
    // An empty TMPDIR counts as unset; otherwise the pattern would start at "/" and the folder
    // would be made in the file system's root.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hfamp-bench.XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards, and the folder is open to its owner only.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::cerr << "hfamp-bench: cannot make " << pattern << ": " << std::strerror(errno) << "\n";
      return -1;
    }
    *root = fs::canonical(pattern, ec);
  }
  if (ec) {
    std::cerr << "hfamp-bench: cannot resolve the root: " << ec.message() << "\n";
    return -1;
  }
  return 0;
}

// "snapshot [--stale-ok] ROOT OUT.png". A root where no bench runs still
// has its last frame, which must not pass for the live screen.
int snapshot(std::vector<std::string> args) {
  // The flag is recognised only as the first word; anywhere else it counts as one of the two names
  // and fails the size test.
  bool staleOk = false;
  if (!args.empty() && args[0] == "--stale-ok") {
    staleOk = true;
    args.erase(args.begin());
  }
  if (args.size() != 2) return usageError("snapshot needs a root and a file to write");
  std::string error;
  if (bench::snapshotScreen(args[0], args[1], &error) != 0) {
    std::cerr << "hfamp-bench: " << error << "\n";
    return 1;
  }
  // Asked after the picture is written, so an old frame still reaches the file and only the
  // message and the exit code tell it apart from a live one.
  if (bench::benchRunsOn(args[0])) return 0;
  std::cerr << "hfamp-bench: no bench runs on " << args[0] << ": " << args[1]
            << " is the last frame its station drew, not the screen now" << (staleOk ? "" : " (--stale-ok takes it)")
            << "\n";
  return staleOk ? 0 : 1;
}

// Stops in the reverse of the start order. started is how many peers are up, which is also the
// index of one that failed: if the third fails, started is 2 and peers 1 and 0 are stopped, but
// not the failed one.
void stopPeers(bench::Station& station, size_t started) {
  while (started > 0) station.peers[--started]->stop();
}

// Returns the program's exit code. Failures during the start give 1, and each such path undoes
// exactly the steps done so far, so a new start step needs its own stop in all the failure
// branches after it.
int runStation(const Options& o) {
  // Signals are taken from a descriptor in this thread only; every thread
  // made from here on inherits the mask, the controller gets it cleared.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  // SIGCHLD is in the set so that the end of hfamp wakes the poll below at once instead of at its
  // next timeout.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&stopSignals, s);
  ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  // A descriptor lets the main loop wait for a signal and a timeout in one poll, with no handler
  // running between other instructions. It works only for signals that are blocked, hence the mask
  // first.
  int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signals < 0) {
    std::cerr << "hfamp-bench: signalfd: " << std::strerror(errno) << "\n";
    return 1;
  }

  // Declared before the control channel, the web panel and the runner, so it is destroyed after
  // them; their callbacks keep a reference to it.
  bench::Station station;
  if (makeRoot(o, &station.root) != 0) return 1;
  station.quiet = o.quiet;
  // The order of this list is the start order, and stopPeers walks it backwards.
  station.peers.push_back(std::make_unique<bench::AmpController>());
  station.peers.push_back(std::make_unique<bench::Transceiver>());
  station.peers.push_back(std::make_unique<bench::IqDevice>());
  station.peers.push_back(std::make_unique<bench::Ft817>());
  station.peers.push_back(std::make_unique<bench::Panel>());
  station.peers.push_back(std::make_unique<bench::SoundDevices>());
  std::cout << "root: " << station.root.string() << std::endl;

  auto finish = [](int code) { return code; };
  // A start that fails is always told on the terminal, --quiet or not.
  auto failed = [&station](const std::string& why) {
    station.note(why);
    std::cerr << "hfamp-bench: " << why << std::endl;
  };

  std::string error;
  // Before anything of the root is touched: laying it out again would clear
  // the screen file the running station has mapped (a fault in its drawing)
  // and empty its logs.
  if (bench::benchRunsOn(station.root)) {
    std::cerr << "hfamp-bench: another bench answers on " << station.at("run/bench.sock").string() << "\n";
    return finish(1);
  }
  std::vector<std::string> warnings;
  // The boot step runs only when the layout succeeded, so error holds the message of whichever
  // failed first.
  if (bench::layoutStation(station.root, &error, &warnings) != 0 || bench::bootStation(station, &error) != 0) {
    std::cerr << "hfamp-bench: " << error << "\n";
    return finish(1);
  }
  station.note("station laid out on " + station.root.string());
  for (const std::string& w : warnings) station.say(w);

  bench::ControlChannel control;
  if (control.start(
          station.at("run/bench.sock"),
          [&station](const std::vector<std::string>& words) { return bench::answerRequest(station, words); },
          &error) != 0) {
    std::cerr << "hfamp-bench: " << error << "\n";
    return finish(1);
  }

  size_t started = 0;
  // started is kept outside the loop because later failures and the normal end need it: after a
  // full pass it equals the number of peers.
  for (; started < station.peers.size(); ++started) {
    if (station.peers[started]->start(station, &error) != 0) {
      failed("peer " + station.peers[started]->name() + " did not start: " + error);
      stopPeers(station, started);
      control.stop();
      return finish(1);
    }
  }

  if (o.tuning) bench::startTuningDemo(station);

  // The web panel drives the station through the same verbs as ctl.
  bench::WebPanel web;
  if (o.web) {
    // Set before start, since the panel serves from its own thread as soon as it is up and would
    // otherwise read this function while it is being assigned.
    web.setStateReader([&station](const std::string& peer) { return bench::peerState(station, peer); });
    if (web.start(
            station.root, o.webPort,
            [&station](const std::vector<std::string>& words) { return bench::answerRequest(station, words); },
            &error) != 0) {
      failed(error);
      stopPeers(station, started);
      control.stop();
      return finish(1);
    }
    // Prints the port the panel reports and not o.webPort, which is 0 when any free port was asked
    // for. The flush by endl lets a program reading a pipe see the address right away.
    std::cout << "web: http://127.0.0.1:" << web.port() << "/" << std::endl;
    station.note("web panel on 127.0.0.1:" + std::to_string(web.port()));
  }

  std::string setupNote;
  if (bench::writeFreshSetup(station, &setupNote, &error) != 0 ||
      bench::prepareRemote(station, o.remoteLan, &error) != 0) {
    failed(error);
    web.stop();
    stopPeers(station, started);
    control.stop();
    return finish(1);
  }
  if (!setupNote.empty()) station.say(setupNote);
  // After the fresh root's setup.txt, whose lines it changes.
  if (o.tuning) {
    // Collected and told only when the preparation succeeded; a failure ends the run with its
    // error instead.
    std::vector<std::string> notes;
    if (bench::prepareTuningDemo(station, &error, &notes) != 0) {
      failed("--tuning: " + error);
      web.stop();
      stopPeers(station, started);
      control.stop();
      return finish(1);
    }
    for (const std::string& n : notes) station.say(n);
  }
  bench::ReadyWatch ready;
  // Begun before hfamp is started. 0 stands for a run without the web panel.
  ready.begin(station, o.web ? web.port() : 0);

  std::string hfamp = o.hfamp;
  // The order of choice is --hfamp, then a non-empty HFAMP, then the program beside the bench.
  // "--hfamp=" leaves the string empty and so falls back like a missing option.
  if (hfamp.empty()) {
    const char* env = std::getenv("HFAMP");
    hfamp = env && *env ? env : bench::hfampBesideBench().string();
  }
  bench::Runner runner;
  if (runner.start(station, hfamp, &error) != 0) {
    failed(error);
    web.stop();
    stopPeers(station, started);
    control.stop();
    return finish(1);
  }
  station.controllerPid = runner.pid();
  station.say("hfamp runs (pid " + std::to_string(runner.pid()) + "), console in " +
              station.at("var/log/hfamp.console").string());

  using Clock = std::chrono::steady_clock;
  // Counted from here, after hfamp was started, so the time spent on the layout and the peers
  // doesn't shorten --for. The steady clock keeps a change of the system's time from moving it.
  std::optional<Clock::time_point> deadline;
  if (o.forSeconds)
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.forSeconds));

  int status = 0;
  bool endedByItself = false;
  std::string why;
  for (;;) {
    // Looked at first in each turn, so when hfamp has ended and the time is up in the same turn,
    // its own exit code wins over a stop by the bench.
    if (runner.ended(&status)) {
      endedByItself = true;
      break;
    }
    bench::rotateLogs(station, o.logs);
    ready.poll(station, std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
    // Back at least once a second, for the logs; more often until ready.
    int timeoutMs = ready.done() ? 1000 : 200;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        why = "time is up";
        break;
      }
      // The cast to milliseconds drops the fraction, so one is added to sleep past the deadline
      // rather than wake just before it. With 250.7 ms left and ready done this gives min(251,
      // 1000) = 251; with 2500 ms left the one-second limit holds.
      timeoutMs = static_cast<int>(std::min<long long>(left.count() + 1, timeoutMs));
    }
    pollfd p{signals, POLLIN, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno != EINTR) {
      why = std::string("poll: ") + std::strerror(errno);
      break;
    }
    // A timeout, or a poll that was interrupted: go round again for the logs, the ready check and
    // the deadline.
    if (n <= 0) continue;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    // Only a wake-up. Whether the child that changed was hfamp, and with what status, is settled
    // by runner.ended at the top of the loop.
    if (info.ssi_signo == SIGCHLD) continue;
    // sigabbrev_np gives the name without its prefix, so Ctrl-C is told as "got INT: stopping
    // hfamp".
    why = std::string("got ") + ::sigabbrev_np(static_cast<int>(info.ssi_signo));
    break;
  }

  int code = 0;
  // Tested before the plain end, because a power-off also shows up as hfamp ending by itself; its
  // own status is then ignored in favour of 3.
  if (endedByItself && station.poweredOff) {
    code = kPoweredOffExitCode;
    station.say("the station was powered off from its panel (BACK/PWROFF held): the bench ends with exit code " +
                std::to_string(code));
  } else if (endedByItself) {
    code = bench::exitCodeOf(status);
    station.say("hfamp ended by itself with exit code " + std::to_string(code));
  } else {
    station.say(why + ": stopping hfamp");
    // On success status holds how hfamp ended. Exit code 0 and death by the SIGTERM just sent both
    // count as a normal stop and leave code at 0; another ending, such as a crash while shutting
    // down, is passed on through exitCodeOf.
    if (!runner.stop(kStopGraceMs, &status)) {
      station.say("hfamp did not end within 3 s of SIGTERM; killed");
      code = kKilledExitCode;
    } else if ((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
               (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)) {
      station.say("hfamp stopped");
    } else {
      code = bench::exitCodeOf(status);
      station.say("hfamp stopped with exit code " + std::to_string(code));
    }
  }
  // The reverse of the start: the panel goes before the peers its requests reach, and the control
  // channel, which came up first, goes last.
  web.stop();
  stopPeers(station, started);
  control.stop();
  ::close(signals);
  return finish(code);
}

}  // namespace

// The short commands are recognised only as the first word; after an option, "ctl" is an unknown
// argument. Everything else is taken as options for a station run.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "ctl") {
    // Counts "ctl" itself, so 3 means a root and at least the verb; the words from the third on
    // are sent as the request.
    if (args.size() < 3) return usageError("ctl needs a root and a verb");
    return bench::runControlClient(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (!args.empty() && args[0] == "snapshot") return snapshot(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "layout") {
    if (args.size() != 2) return usageError("layout needs exactly a root");
    std::string error;
    std::error_code ec;
    fs::create_directories(args[1], ec);
    fs::path root = fs::absolute(args[1], ec);
    // Resolves symbolic links and needs the folder to exist, so one that couldn't be created is
    // reported here even though absolute has reset ec.
    if (!ec) root = fs::canonical(root, ec);
    if (ec) {
      std::cerr << "hfamp-bench: cannot use " << args[1] << ": " << ec.message() << "\n";
      return 1;
    }
    if (bench::layoutStation(root, &error, nullptr) != 0) {
      std::cerr << "hfamp-bench: " << error << "\n";
      return 1;
    }
    return 0;
  }
  Options o;
  // A non-zero result is already the exit code, with its message printed.
  if (int r = parseOptions(args, &o); r != 0) return r;
  return runStation(o);
}

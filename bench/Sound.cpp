/*
 * Sets up the bench's ALSA devices and lets the user choose what the capture side hears. That
 * choice is one line of text in var/bench/audio-source: layoutSound writes the first one, and
 * SoundDevices::control checks a command and replaces the line. start() must run before control(),
 * because it stores the root under which the file lies. control() answers with text that begins
 * with "ok" or "error".
 */
#include "Sound.h"

#include <cstdlib>
#include <fstream>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

const char* kSystemConfig = "/usr/share/alsa/alsa.conf";

int writeText(const fs::path& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) {
    *error = "cannot write " + path.string();
    return -1;
  }
  return 0;
}

}  // namespace

// ALSA loads the files of this colon-separated list in order, so the station's definitions are
// added to the system's.
std::string soundConfigPath(const fs::path& root) {
  return std::string(kSystemConfig) + ":" + (root / "etc/asound.conf").string();
}

int layoutSound(const fs::path& root, std::string* error) {
  // The library path is a string literal from the build, joined to its neighbours by the compiler.
  // The pcm_type block ties the type hfbench to that library, and both devices pass it the root.
  std::string conf =
      "# The bench's real-time sound devices (hfamp-bench writes this file).\n"
      "pcm_type.hfbench {\n"
      "  lib \"" HFAMP_BENCH_SOUND_LIB "\"\n"
      "}\n"
      "pcm.benchin {\n"
      "  type hfbench\n"
      "  root \"" + root.string() + "\"\n"
      "}\n"
      "pcm.benchout {\n"
      "  type hfbench\n"
      "  root \"" + root.string() + "\"\n"
      "}\n";
  std::error_code ec;
  fs::create_directories(root / "etc", ec);
  if (writeText(root / "etc/asound.conf", conf, error) != 0) return -1;
  // An existing source file is kept, so a choice made earlier outlasts a new layout, while
  // asound.conf is written anew each time.
  if (!fs::exists(root / "var/bench/audio-source"))
    return writeText(root / "var/bench/audio-source", "silence\n", error);
  return 0;
}

int SoundDevices::start(Station& station, std::string*) {
  root_ = station.root;
  return 0;
}

std::string SoundDevices::control(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[0] == "source") {
    std::string line;
    const std::string& kind = args[1];
    if (kind == "silence" || kind == "click") {
      if (args.size() != 2) return "error audio source " + kind + " takes nothing more";
      line = kind;
    } else if (kind == "tone") {
      if (args.size() < 3 || args.size() > 4) return "error audio source tone HZ [LEVEL]";
      char* end = nullptr;
      double hz = std::strtod(args[2].c_str(), &end);
      // strtod leaves end at the first character it could not use, so "440Hz" is refused. An empty
      // HZ reads as 0 and fails the range check.
      if (*end || hz <= 0 || hz >= 24000) return "error audio source tone: HZ between 0 and 24000";
      double level = 0.5;
      if (args.size() == 4) {
        level = std::strtod(args[3].c_str(), &end);
        if (*end || level < 0 || level > 1) return "error audio source tone: LEVEL between 0 and 1";
      }
      // HZ goes in as typed and the level with six decimals: "source tone 440" writes "tone 440
      // 0.500000".
      line = "tone " + args[2] + " " + std::to_string(level);
    } else if (kind == "wav") {
      if (args.size() != 3) return "error audio source wav PATH";
      if (!fs::exists(args[2])) return "error no such file " + args[2];
      // Made absolute against the bench's own working folder, so that the line means the same file
      // wherever its reader runs.
      line = "wav " + fs::absolute(args[2]).string();
    } else {
      return "error audio source silence | tone HZ [LEVEL] | click | wav PATH";
    }
    std::string error;
    // Written aside and renamed, so the device never reads half a line.
    fs::path tmp = root_ / "var/bench/audio-source.tmp";
    if (writeText(tmp, line + "\n", &error) != 0) return "error " + error;
    std::error_code ec;
    fs::rename(tmp, root_ / "var/bench/audio-source", ec);
    if (ec) return "error " + ec.message();
    return "ok " + line;
  }
  return "error audio source silence | tone HZ [LEVEL] | click | wav PATH";
}

}  // namespace bench

/*
 * Gives a fresh bench root its setup.txt: a password line followed by a fixed block of settings.
 * It acts only where nothing stands at that path, and a missing random source is reported in the
 * note rather than as a failure, so a return of 0 does not by itself mean that a file was written.
 */
#include "FreshSetup.h"

#include <filesystem>

#include "Remote.h"
#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// After "Passphrase: ..." (kept out of every log), the station's lines.
const char kFreshLines[] =
    "EnableKeyb: 1\n"
    "EnableSpi: 0\n"
    "EnableTouch: 0\n"
    "DelayedTouch: 0\n"
    "EnableGPIO: 1\n"
    "EnableRead: 0\n"
    "EnableWrite: 0\n"
    "EnableCAT: 0\n"
    "EnableLinear: 1\n"
    "EnableTime: 1\n"
    "WebSocket: 1\n"
    "Pitch: 2500\n"
    "Quality: 100\n"
    "AudioIn: benchin\n"
    "InChannels: 2\n"
    "AudioCompress: 30000\n"
    "AudioOut: benchout\n"
    "Server: 127.0.0.1\n"
    "TcpPort: 0\n"
    "CatPort: /dev/RUMOCAT\n"
    "SerPort: /dev/RUMOSER\n"
    "LinPort: /dev/ttyAMA0\n"
    "NumAntenna: 1\n"
    "EnablePwrPeak: 0\n"
    "TempMode: 0\n"
    "FreqSensIn: 0\n"
    "FreqPeriodTime: 10\n"
    "AttenuatorTune: 0\n"
    "SWRescAutoTune: 0\n"
    "ViewTimeStr: 0\n"
    "ViewTemp: 0\n"
    "MaxTemperature: 700\n"
    "MaxTemperature2: 800\n"
    "AutoTuneMaxCicli: 0\n"
    "PowerUnits: 0\n"
    "SaveScreenIdx: 0\n"
    "AutoTuneMode: 0\n"
    "EnableFFT: 0\n"
    "Divide: 4\n"
    "MaxTempAllowed: 75\n"
    "MaxTempAllowed2: 85\n"
    "PSpar1: 1\n"
    "PSpar2: 1000\n"
    "Isteresi1: 3\n"
    "Isteresi2: 1\n"
    "PSpar3: 0\n"
    "PSpar4: 0\n"
    "OffsetPlot: 0\n"
    "RefLevelPlot: 0\n"
    "RefPosPlot: 10\n"
    "PointDivPlot: 10\n"
    "CatSerialPort: /dev/RUMO817\n"
    "TUNEenabled: 0\n"
    "NumBanco: 0\n"
    "GMpar1: 2\n"
    "GMpar2: 100\n"
    "Peak_media: 2\n"
    "Peak_ValDec: 10\n"
    "Peak_TimeDec: 1\n"
    "Peak_Time: 3000\n"
    "MAXbank: 3\n"
    "BTN_longpress_Time: 5\n"
    "EnableDebug: 0\n"
    "Enable1600: 1\n"
    "EnableLOGTemp: 0\n"
    "AudioBuffers: 20\n"
    "AutoTuneTipo: 0\n"
    "CPUTempVentola: 80\n"
    "CPUPercVentola: 70\n"
    "ChunkTime: 10.000000\n"
    "BufferingTime: 100.000000\n"
    "FANmode: 0\n"
    "ViewType: 1\n"
    "ViewTX: 0\n"
    ;

// The password goes in as it is, so it must hold no newline, which would start another setting.
// The fixed block is one string joined from adjacent literals, so each entry has to bring its own
// newline.
std::string freshSetupText(const std::string& password) { return "Passphrase: " + password + "\n" + kFreshLines; }

}  // namespace

// The order matters: the existing file is looked for first, so a station's own settings and
// password are never replaced by this function.
int writeFreshSetup(const Station& station, std::string* note, std::string* error) {
  // Cleared first, so the note stays empty when the root has its file and when writing fails.
  note->clear();
  fs::path setup = station.at("opt/set/setup.txt");
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a file and is kept. A
  // path whose status can't be read has another type than not_found, and is left alone too.
  if (fs::symlink_status(setup, ec).type() != fs::file_type::not_found) return 0;
  // A setup.txt without a password keeps the remote server closed: without
  // a random source the station is left to make its own file.
  std::string password = newPassword();
  if (password.empty()) {
    *note = "setup: no random source for a password: the station writes its own setup.txt (sound hw:1, TcpPort 6666)";
    // Still a success: the caller goes on, and learns from the note that the bench's sound devices
    // and free port are not set.
    return 0;
  }
  // It holds the password: for the station alone, as the station saves it.
  if (replaceFile(setup, freshSetupText(password), fs::perms(0600), error) != 0) return -1;
  *note =
      "setup: a fresh root: opt/set/setup.txt written with the bench's sound devices (AudioIn: benchin, AudioOut: "
      "benchout) and TcpPort 0 (the station listens on a free port; the remote: line names it)";
  return 0;
}

}  // namespace bench

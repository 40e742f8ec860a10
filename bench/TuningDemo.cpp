/*
 * Prepares the files and the antenna model for a tuning session, in two steps around the start of
 * the peers. The first step reads setup.txt, switches tuning on if needed, then uses the bank
 * number from the same text to pick the band file, which it writes only when absent. The second
 * needs a running amplifier peer, since it works through that peer's control verbs.
 */
#include "TuningDemo.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

struct DemoBand {
  const char* name;
  unsigned long start, stop;
};
// The bands of the controller's default table.
const DemoBand kBands[] = {{"160m", 1800000, 2000000}, {"80m", 3500000, 4000000},   {"60m", 5330500, 5450000},
                           {"40m", 7000000, 7300000},  {"30m", 10100000, 10150000}, {"20m", 14000000, 14350000},
                           {"17m", 18068000, 18168000}, {"15m", 21000000, 21450000}, {"12m", 24890000, 24990000},
                           {"10m", 28000000, 29700000}, {"6m", 50000000, 54000000}};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// setup.txt's value of a key, or "" when the line is not there.
std::string setupValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The match is anchored at the line's start and includes the colon, so a longer key with the
    // same beginning is passed over. The first matching line wins.
    if (line.rfind(key + ":", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    return v;
  }
  return "";
}

// The text with the key's line set to value (added at the end when missing).
std::string withSetupLine(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream lines(text);
  std::string line, out;
  bool done = false;
  while (std::getline(lines, line)) {
    // Each line with the key is rewritten, not just the first, so duplicates cannot disagree
    // afterwards.
    if (line.rfind(key + ":", 0) == 0) {
      line = key + ": " + value;
      done = true;
    }
    // Other lines keep their content, a carriage return included; the last one gains a line end if
    // it had none, so an added key starts on its own line.
    out += line + "\n";
  }
  if (!done) out += key + ": " + value + "\n";
  return out;
}

}  // namespace

int prepareTuningDemo(const Station& station, std::string* error, std::vector<std::string>* notes) {
  fs::path setup = station.at("/opt/set/setup.txt");
  std::string text = readText(setup);
  // A missing file or key reads as "", which differs from "1" and so leads to a write; a second
  // run finds "1" and leaves the file alone.
  if (setupValue(text, "AutoTuneMode") != "1") {
    if (replaceFile(setup, withSetupLine(text, "AutoTuneMode", "1"), fs::perms(0644), error) != 0) return -1;
    notes->push_back("--tuning: tuning enabled (AutoTuneMode: 1 in " + setup.string() + ")");
  }
  // The bank the controller loads: NumBanco 1..19 have numbered files.
  int bank = std::atoi(setupValue(text, "NumBanco").c_str());
  // Bank 7 gives antenna_b7.txt; 0, 20 or a missing value (atoi makes it 0) gives antenna.txt.
  fs::path bandFile = station.at(bank >= 1 && bank <= 19 ? "/opt/set/antenna_b" + std::to_string(bank) + ".txt"
                                                         : std::string("/opt/set/antenna.txt"));
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as present and is not
  // replaced.
  if (fs::exists(fs::symlink_status(bandFile, ec))) {
    notes->push_back("--tuning: " + bandFile.string() + " kept as it is (its bands decide amplifier and tuner)");
  } else {
    // The maker's transceiver (work mode 1); each band: amplifier in line,
    // antenna 1, tuner on, no attenuator, 0.5 W of drive.
    std::string bands = "!Zol\n";
    // One row per band, for example "40m 7000000 7300000 1 1 0 0 0.5", with the limits in Hz.
    for (const DemoBand& b : kBands)
      bands += std::string(b.name) + " " + std::to_string(b.start) + " " + std::to_string(b.stop) + " 1 1 0 0 0.5\n";
    if (replaceFile(bandFile, bands, fs::perms(0644), error) != 0) return -1;
    notes->push_back("--tuning: " + bandFile.string() + " written: every band in line, tuner on, 0.5 W");
  }
  return 0;
}

void startTuningDemo(Station& station) {
  Peer* amp = station.peer("amp");
  // Without an amplifier peer there is nothing to set, and no message is printed.
  if (amp == nullptr) return;
  for (const char* socket : {"1", "2", "3"}) amp->control({"antenna-model", socket, "dipole"});
  station.say("--tuning: the 40 m dipole on antennas 1..3; press TUNE, then TUNE on the tuner screen");
}

}  // namespace bench

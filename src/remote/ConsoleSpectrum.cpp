/*
 * Turns a standard client's JSON commands into changes of the spectrum's source, its divider or
 * the transceiver's frequency, and describes the spectrum back as JSON. Source and divider
 * commands become command words run through dispStat, while a tuning command is written straight
 * to the CAT port. One axis calculation serves both the description and the range check on tuning,
 * so the two agree on where the bins lie. A value that does not pass its checks is answered with a
 * refusal giving the reason.
 */
#include "remote/ConsoleSpectrum.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "platform/Serial.h"
#include "remote/Frames.h"
#include "remote/Json.h"
#include "remote/RemoteCmd.h"
#include "state/TrxAccess.h"
#include "state/Works.h"
#include "trx/Cat.h"

namespace {

// 1024 bins over the 192 kHz the transceiver samples; the client's line
// is 854 of them from bin 85, centred on its frequency. The USB lines
// keep every second bin of a 2048- or 4096-point transform of the same
// 192 kHz, their centre at half a bin count past their first (170, 341).
constexpr double SAMPLE_HZ = 192000.0;
constexpr int DIVIDE_MAX = 1000;

void refuse(Works* works, const char* command, const char* why) {
  std::string out = "{\"refused\":{\"command\":";
  JsonString(out, command);
  out += ",\"why\":";
  JsonString(out, why);
  out += "}}";
  sendWebSockTextFrame(works, out.data(), out.size());
  logInfo("console %s refused: %s", command, why);
}

// Through the same door as the client's "ST" frames.
void commandWord(Works* works, const char* word) {
  snprintf(works->remote.remoteCmdText, REMOTE_CMD_SIZE, "%s", word);
  dispStat(works);
}

void source(Works* works, const JsonMember& m) {
  const char* words[][2] = {{"serial", "RUMOFT00"}, {"usb854", "RUMOFT01"}, {"usb1706", "RUMOFT02"}};
  // Off has no command word: it only raises a flag, which the sender of serial spectrum lines and
  // the axis both test.
  if (m.kind == JsonMember::String && m.text == "off") {
    works->remote.spectrumOff = 1;
    return;
  }
  for (auto& w : words)
    if (m.kind == JsonMember::String && m.text == w[0]) {
      // While the flag is set the axis reads as off, whatever source the settings hold.
      works->remote.spectrumOff = 0;
      commandWord(works, w[1]);
      return;
    }
  refuse(works, "spectrum", "the source is one of off, serial, usb854, usb1706");
}

void divide(Works* works, const JsonMember& m) {
  // The floor comparison refuses fractions and NaN, and the range is checked before the cast to
  // int, so the cast cannot overflow.
  if (m.kind != JsonMember::Number || m.number != std::floor(m.number) || m.number < 1 || m.number > DIVIDE_MAX) {
    refuse(works, "divide", "the divider is a whole number from 1 to 1000");
    return;
  }
  char word[24];
  snprintf(word, sizeof word, "RUMOFD%d", static_cast<int>(m.number));
  commandWord(works, word);
}

void qsy(Works* works, const JsonMember& m) {
  if (m.kind != JsonMember::Number || m.number != std::floor(m.number) || m.number <= 0) {
    refuse(works, "qsy", "the frequency is a whole number of Hz");
    return;
  }
  // Worked out afresh, so the limits lie around the transceiver's present frequency, not the one
  // the page last drew.
  SpectrumAxis axis = ConsoleSpectrumAxis(works);
  if (axis.bins == 0 || !axis.running) {
    refuse(works, "qsy", "no spectrum is shown");
    return;
  }
  if (axis.centreHz <= 0) {
    refuse(works, "qsy", "the transceiver's frequency is not known yet");
    return;
  }
  // The last bin is bins - 1 steps up: 854 bins of 187.5 Hz from 13993937.5 end at 14153875.
  double high = axis.lowHz + axis.binHz * (axis.bins - 1);
  if (m.number < axis.lowHz || m.number > high) {
    refuse(works, "qsy", "the frequency is not on the spectrum shown");
    return;
  }
  const int fd = works->trx.catFD.load();
  if (fd < 0) {
    refuse(works, "qsy", "the station's CAT relay is off");
    return;
  }
  TrxParams params{};
  // When the parameters cannot be read, the first VFO is tuned.
  int vfo = getParameters(&params, works) == 0 ? params.activeVfo : 0;
  std::string word = FrequencyWord(vfo, static_cast<uint32_t>(m.number));
  if (serialWriteAll(fd, word.data(), word.size()) < 0) {
    // errno is logged before ExitCAT can change it.
    logError("TCP read Error 7a %d", errno);
    ExitCAT(works);
    refuse(works, "qsy", "the CAT port failed");
    return;
  }
  logInfo("console tunes the transceiver: %s", word.c_str());
}

}  // namespace

std::string FrequencyWord(int activeVfo, uint32_t hz) {
  char text[24];
  // Eleven digits hold any 32-bit value, and the word takes 15 bytes with its terminator.
  snprintf(text, sizeof text, "%s%011u;", activeVfo == 1 ? "FB" : "FA", hz);
  return text;
}

SpectrumAxis ConsoleSpectrumAxis(Works* works) {
  SpectrumAxis a;
  // The defaults go back, and their zero bins tell callers there is no axis.
  if (works->remote.spectrumOff.load() != 0) return a;
  TrxParams params{};
  // The transceiver's own report comes first; the core's frequency stands in when that fails or is
  // zero.
  if (getParameters(&params, works) == 0 && params.frequency > 0)
    a.centreHz = params.frequency;
  else
    a.centreHz = works->core.frequency.load();
  double centreBin;
  if (works->setup->spectrumSource.load() == '0') {
    a.source = "serial";
    a.running = works->setup->serialLinkEnable.load() == '1';
    a.bins = 854;
    a.binHz = SAMPLE_HZ / 1024;
    centreBin = 512 - 85;
  } else if (works->setup->Enable1600.load() == '0') {
    a.source = "usb854";
    a.running = works->setup->EnableFFT.load() == '1';
    a.bins = 854;
    a.binHz = 2 * SAMPLE_HZ / 2048;
    centreBin = (1024 - 170) / 2.0;
  } else {
    a.source = "usb1706";
    a.running = works->setup->EnableFFT.load() == '1';
    a.bins = 1706;
    a.binHz = 2 * SAMPLE_HZ / 4096;
    // Half a bin is kept: 853.5 bins of 93.75 Hz put the first bin 80015.625 Hz below the centre.
    centreBin = (2048 - 341) / 2.0;
  }
  a.lowHz = a.centreHz - centreBin * a.binHz;
  return a;
}

std::string ConsoleSpectrumFrame(Works* works) {
  SpectrumAxis a = ConsoleSpectrumAxis(works);
  std::string out = "{\"spectrum\":{\"source\":";
  JsonString(out, a.source);
  if (a.bins > 0) out += a.running ? ",\"running\":true" : ",\"running\":false";
  out += ",\"divide\":" + std::to_string(works->trx.statusDivide.load());
  if (a.bins > 0) {
    out += ",\"bins\":" + std::to_string(a.bins) + ",\"centre\":";
    JsonNumber(out, a.centreHz, 0);
    out += ",\"low\":";
    JsonNumber(out, a.lowHz, 2);
    out += ",\"binHz\":";
    JsonNumber(out, a.binHz, 3);
  }
  return out + "}}";
}

bool ConsoleSpectrumCommand(Works* works, const uint8_t* text, size_t length) {
  if (works->remote.clientStandard.load() == 0 || length == 0 || text[0] != '{') return false;
  std::vector<JsonMember> members;
  if (!ParseFlatObject(text, length, members)) return false;
  bool mine = false;
  // Members act in the order they are written, so a source change applies before a later qsy is
  // checked. A refused command still counts as handled.
  for (const JsonMember& m : members) {
    if (m.key == "spectrum")
      source(works, m);
    else if (m.key == "divide")
      divide(works, m);
    else if (m.key == "qsy")
      qsy(works, m);
    else
      continue;
    mine = true;
  }
  return mine;
}

bool SerialLineForClient(Works* works) {
  static thread_local int countdown = 1;
  if (works->remote.clientStandard.load() == 0) return true;
  if (--countdown > 0) return false;
  int d = works->trx.statusDivide.load();
  // With a divider of 4, one line passes and the next three are held back. A new divider takes
  // effect once the running count ends.
  countdown = d < 1 ? 1 : d;
  return true;
}

#include "config/Setup.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/Passphrase.h"
#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Defaults.h"
#include "state/Globals.h"
#include "state/Works.h"

namespace {

// How a setting is held and written.
enum class Kind {
  Passphrase,  // works->remote.passphrase, no record field
  TcpPort,     // works->remote.tcpPort, no record field
  Char,        // one character (flag, digit, character)
  Number,      // decimal number text
  Text,        // text or path
  Float,       // float in the record, "%f"
};

using LiveSet = void (*)(Works*, int);
using LiveGet = int (*)(Works*);
using Hook = void (*)(Works*);

struct Setting {
  const char* key;
  Kind kind;
  size_t offset;   // of the record field
  size_t width;    // its width in bytes
  LiveSet set;     // live value from the parsed value (null: text only)
  LiveGet get;     // file form from the live value (null: text only)
  Hook afterRead;  // special cases
};

#define FIELD(name) offsetof(Orsasetup, name), sizeof(Orsasetup::name)
#define LIVE(expr) [](Works* w, int v) { expr; }, [](Works * w) -> int
#define TEXT_ONLY nullptr, nullptr

// Scaled settings keep their tenths (or hundredths) in the file as
// integers, rounded to the nearest: truncation turned 2.10 (held as
// 2.0999999) into 209, and the value decayed by a step on every save.
int scaledInt(double v, double scale) {
  double x = v * scale;
  if (!std::isfinite(x) || x >= static_cast<double>(INT_MAX) || x <= static_cast<double>(INT_MIN)) return 0;
  return static_cast<int>(std::lround(x));
}

void bufferingTimeRead(Works* w) {
  float chunk = w->setup->ChunkTime;
  if (chunk == 0.0f) return;  // no chunk length: keep the count
  double chunks = static_cast<double>(w->setup->BufferingTime) / static_cast<double>(chunk);
  if (std::isfinite(chunks) && std::fabs(chunks) < INT_MAX) w->remote.bufferChunks = static_cast<int>(chunks);
}

// The chunk length also sets the count from the buffering time in force,
// so a file with a ChunkTime line and no BufferingTime line gets the count
// of the default buffering time, as if its line were there.
void chunkTimeRead(Works* w) {
  float ms = w->setup->ChunkTime;
  double samples = static_cast<double>(ms) * 240.0 / 5.0;
  if (std::isfinite(samples) && std::fabs(samples) < INT_MAX) {
    w->remote.chunkSamples = static_cast<int>(samples);
    w->remote.chunkSamplesCapture = static_cast<int>(samples);
  }
  bufferingTimeRead(w);
}

// The 75 lines, in file order.
const Setting SETTINGS[] = {
    {"Passphrase", Kind::Passphrase, 0, 0, TEXT_ONLY, nullptr},
    {"EnableKeyb", Kind::Char, FIELD(EnableKeyb), TEXT_ONLY, nullptr},
    {"EnableSpi", Kind::Char, FIELD(EnableSpi), TEXT_ONLY, nullptr},
    {"EnableTouch", Kind::Char, FIELD(EnableTouch), TEXT_ONLY, nullptr},
    {"DelayedTouch", Kind::Char, FIELD(DelayedTouch), TEXT_ONLY, nullptr},
    {"EnableGPIO", Kind::Char, FIELD(EnableGPIO), TEXT_ONLY, nullptr},
    {"EnableRead", Kind::Char, FIELD(EnableRead), TEXT_ONLY, nullptr},
    {"EnableWrite", Kind::Char, FIELD(EnableWrite), TEXT_ONLY, nullptr},
    {"EnableCAT", Kind::Char, FIELD(EnableCAT), TEXT_ONLY, nullptr},
    {"EnableLinear", Kind::Char, FIELD(EnableLinear), TEXT_ONLY, nullptr},
    {"EnableTime", Kind::Char, FIELD(EnableTime), TEXT_ONLY, nullptr},
    {"WebSocket", Kind::Char, FIELD(WebSocket), TEXT_ONLY, nullptr},
    {"Pitch", Kind::Text, FIELD(Pitch), TEXT_ONLY, nullptr},
    {"Quality", Kind::Text, FIELD(Quality), TEXT_ONLY, nullptr},
    {"AudioIn", Kind::Text, FIELD(AudioIn), TEXT_ONLY, nullptr},
    {"InChannels", Kind::Text, FIELD(InChannels), TEXT_ONLY, nullptr},
    {"AudioCompress", Kind::Number, FIELD(AudioCompress),
     LIVE(w->remote.audioCompress = v; w->remote.audioCompressActive = v){return w->remote.audioCompress;
}  // namespace
, nullptr
}
, {"AudioOut", Kind::Text, FIELD(AudioOut), TEXT_ONLY, nullptr},
    {"Server", Kind::Text, FIELD(Server), TEXT_ONLY, [](Works* w) { w->remote.serverAddr.set(w->setup->Server); }},
    {"TcpPort", Kind::TcpPort, 0, 0, TEXT_ONLY, nullptr}, {"CatPort", Kind::Text, FIELD(CatPort), TEXT_ONLY, nullptr},
    {"SerPort", Kind::Text, FIELD(SerPort), TEXT_ONLY, nullptr},
    {"LinPort", Kind::Text, FIELD(LinPort), TEXT_ONLY, nullptr},
    // "1".."3" in the file, 0..2 live.
    {"NumAntenna", Kind::Char, FIELD(NumAntenna), LIVE(w->amp.antenna = v - 1){return w->amp.antenna + 1;
}
, nullptr
}
, {"EnablePwrPeak", Kind::Char, FIELD(EnablePwrPeak),
   LIVE(w->display.enablePwrPeak = static_cast<uint8_t>(v)){return w->display.enablePwrPeak;
}
, nullptr
}
, {"TempMode", Kind::Char, FIELD(TempMode), LIVE(w->amp.tempMode = v){return w->amp.tempMode;
}
, nullptr
}
, {"FreqSensIn", Kind::Char, FIELD(FreqSensIn), LIVE(w->amp.freqSensIn = v){return w->amp.freqSensIn;
}
, nullptr
}
, {"FreqPeriodTime", Kind::Number, FIELD(FreqPeriodTime), LIVE(w->amp.freqPeriodTime = v){return w->amp.freqPeriodTime;
}
, nullptr
}
, {"AttenuatorTune", Kind::Char, FIELD(AttenuatorTune),
   LIVE(w->amp.attenuatorTune = static_cast<uint8_t>(v)){return w->amp.attenuatorTune;
}
, nullptr
}
, {"SWRescAutoTune", Kind::Number, FIELD(SWRescAutoTune),
   LIVE(w->tuner.swrEscAutoTune =
            static_cast<float>(v) / 100.0f){return scaledInt(w->tuner.swrEscAutoTune.load() * 100.0f, 1.0);
}
, nullptr
}
, {"ViewTimeStr", Kind::Char, FIELD(ViewTimeStr), LIVE(w->sys.viewTimeStr = v){return w->sys.viewTimeStr;
}
, nullptr
}
, {"ViewTemp", Kind::Char, FIELD(ViewTemp), LIVE(w->sys.viewTemp = v){return w->sys.viewTemp;
}
, nullptr
}
, {"MaxTemperature", Kind::Number, FIELD(MaxTemperature),
   LIVE(w->amp.maxTemperature =
            static_cast<float>(v) / 10.0f){return scaledInt(w->amp.maxTemperature.load() * 10.0f, 1.0);
}
, nullptr
}
, {"MaxTemperature2", Kind::Number, FIELD(MaxTemperature2),
   LIVE(w->amp.maxTemperature2 =
            static_cast<float>(v) / 10.0f){return scaledInt(w->amp.maxTemperature2.load() * 10.0f, 1.0);
}
, nullptr
}
, {"AutoTuneMaxCicli", Kind::Char, FIELD(AutoTuneMaxCicli),
   LIVE(w->tuner.autoTuneMaxCicli = v){return w->tuner.autoTuneMaxCicli;
}
, nullptr
}
, {"PowerUnits", Kind::Char, FIELD(PowerUnits), LIVE(w->display.powerUnits = v){return w->display.powerUnits;
}
, nullptr
}
, {"SaveScreenIdx", Kind::Char, FIELD(SaveScreenIdx), LIVE(w->ui.saveScreenIdx = v){return w->ui.saveScreenIdx;
}
, nullptr
}
, {"AutoTuneMode", Kind::Char, FIELD(AutoTuneMode), LIVE(w->tuner.autoTuneMode = v){return w->tuner.autoTuneMode;
}
, nullptr
}
,
    // The spectrum-source flag receives the same character.
    {"EnableFFT", Kind::Char, FIELD(EnableFFT), TEXT_ONLY,
     [](Works* w) { w->setup->spectrumSource = w->setup->EnableFFT.load(); }},
    {"Divide", Kind::Number, FIELD(Divide), LIVE(w->trx.statusDivide = v){return w->trx.statusDivide;
}
, nullptr
}
, {"MaxTempAllowed", Kind::Number, FIELD(MaxTempAllowed), LIVE(w->amp.maxTempAllowed = v){return w->amp.maxTempAllowed;
}
, nullptr
}
, {"MaxTempAllowed2", Kind::Number, FIELD(MaxTempAllowed2),
   LIVE(w->amp.maxTempAllowed2 = v){return w->amp.maxTempAllowed2;
}
, nullptr
}
, {"PSpar1", Kind::Number, FIELD(PSpar1), LIVE(w->amp.psPar1 = v){return w->amp.psPar1;
}
, nullptr
}
, {"PSpar2", Kind::Number, FIELD(PSpar2), LIVE(w->amp.psPar2 = v){return w->amp.psPar2;
}
, nullptr
}
, {"Isteresi1", Kind::Char, FIELD(Isteresi1), LIVE(w->amp.isteresi1 = v){return w->amp.isteresi1;
}
, nullptr
}
, {"Isteresi2", Kind::Char, FIELD(Isteresi2), LIVE(w->amp.isteresi2 = v){return w->amp.isteresi2;
}
, nullptr
}
, {"PSpar3", Kind::Number, FIELD(PSpar3), LIVE(w->amp.psPar3 = v){return w->amp.psPar3;
}
, nullptr
}
, {"PSpar4", Kind::Number, FIELD(PSpar4), LIVE(w->amp.psPar4 = v){return w->amp.psPar4;
}
, nullptr
}
, {"OffsetPlot", Kind::Number, FIELD(OffsetPlot),
   LIVE(w->display.offsetPlot = static_cast<double>(v) / 10.0){return scaledInt(w->display.offsetPlot.load(), 10.0);
}
, nullptr
}
, {"RefLevelPlot", Kind::Number, FIELD(RefLevelPlot), LIVE(w->display.refLevelPlot = v){return w->display.refLevelPlot;
}
, nullptr
}
, {"RefPosPlot", Kind::Number, FIELD(RefPosPlot), LIVE(w->display.refPosPlot = v){return w->display.refPosPlot;
}
, nullptr
}
, {"PointDivPlot", Kind::Number, FIELD(PointDivPlot), LIVE(w->display.pointDivPlot = v){return w->display.pointDivPlot;
}
, nullptr
}
, {"CatSerialPort", Kind::Text, FIELD(CatSerialPort), TEXT_ONLY, nullptr},
    // Only the low byte is kept in the file; bit 7 set means no tuner installed.
    {"TUNEenabled", Kind::Number, FIELD(TUNEenabled), LIVE(w->tuner.tuneEnabled = v){return w->tuner.tuneEnabled & 0xFF;
}
, nullptr
}
, {"NumBanco", Kind::Number, FIELD(NumBanco), LIVE(w->config.numBanco = v){return w->config.numBanco;
}
, nullptr
}
, {"GMpar1", Kind::Number, FIELD(GMpar1), LIVE(w->amp.gmPar1 = v){return w->amp.gmPar1;
}
, nullptr
}
, {"GMpar2", Kind::Number, FIELD(GMpar2), LIVE(w->amp.gmPar2 = v){return w->amp.gmPar2;
}
, nullptr
}
, {
  "Peak_media", Kind::Number, FIELD(Peak_media), LIVE((void)w; fattoremedia = v) {
    (void)w;
    return fattoremedia;
  }
  , nullptr
}
, {
  "Peak_ValDec", Kind::Number, FIELD(Peak_ValDec), LIVE((void)w; PeakDecrement = static_cast<double>(v) / 10.0) {
    (void)w;
    return scaledInt(PeakDecrement.load(), 10.0);
  }
  , nullptr
}
, {
  "Peak_TimeDec", Kind::Number, FIELD(Peak_TimeDec), LIVE((void)w; PeakDecrementTime = v) {
    (void)w;
    return PeakDecrementTime;
  }
  , nullptr
}
, {
  "Peak_Time", Kind::Number, FIELD(Peak_Time), LIVE((void)w; TimerPeakSec = v) {
    (void)w;
    return TimerPeakSec;
  }
  , nullptr
}
, {"MAXbank", Kind::Number, FIELD(MAXbank), LIVE(w->config.maxBank = v){return w->config.maxBank;
}
, nullptr
}
, {
  "BTN_longpress_Time", Kind::Number, FIELD(BTN_longpress_Time),
      LIVE((void)w; TIME_LONG_PRESS = static_cast<double>(v) / 10.0) {
    (void)w;
    return scaledInt(TIME_LONG_PRESS.load(), 10.0);
  }
  , nullptr
}
,
    // Level 2 comes from the buttons at start-up and never persists.
    {"EnableDebug", Kind::Char, FIELD(EnableDebug),
     LIVE(w->ui.enableDebug = v){return w->ui.enableDebug == 2 ? 0 : w->ui.enableDebug.load();
}
, nullptr
}
,
    // Reading the line, whatever its value, sets the spectrum-source flag.
    {"Enable1600", Kind::Char, FIELD(Enable1600), TEXT_ONLY, [](Works* w) { w->setup->spectrumSource = '1'; }},
    {"EnableLOGTemp", Kind::Char, FIELD(EnableLOGTemp),
     LIVE(w->amp.enableLogTemp = static_cast<uint8_t>(v)){return w->amp.enableLogTemp;
}
, nullptr
}
, {"AudioBuffers", Kind::Number, FIELD(AudioBuffers), LIVE(w->remote.audioBuffers = v){return w->remote.audioBuffers;
}
, nullptr
}
, {"AutoTuneTipo", Kind::Char, FIELD(AutoTuneTipo), TEXT_ONLY, nullptr},
    {"CPUTempVentola", Kind::Number, FIELD(CPUTempVentola),
     LIVE(w->amp.cpuTempVentola = v){return w->amp.cpuTempVentola;
}
, nullptr
}
, {"CPUPercVentola", Kind::Number, FIELD(CPUPercVentola), LIVE(w->amp.cpuPercVentola = v){return w->amp.cpuPercVentola;
}
, nullptr
}
, {"ChunkTime", Kind::Float, FIELD(ChunkTime), TEXT_ONLY, chunkTimeRead},
    {"BufferingTime", Kind::Float, FIELD(BufferingTime), TEXT_ONLY, bufferingTimeRead},
    {"FANmode", Kind::Char, FIELD(FANmode), LIVE(w->amp.FANmode = v){return w->amp.FANmode;
}
, nullptr
}
, {"ViewType", Kind::Char, FIELD(ViewType), LIVE(w->core.viewType = v){return w->core.viewType;
}
, nullptr
}
, {"ViewTX", Kind::Char, FIELD(ViewTX), LIVE(w->core.viewTX = v){return w->core.viewTX;
}
, nullptr
}
,
}
;

#undef FIELD
#undef LIVE
#undef TEXT_ONLY

static_assert(sizeof SETTINGS / sizeof SETTINGS[0] == SETUP_LINES, "setup.txt has 75 lines");

// Record fields by offset.
char* textField(Works* w, const Setting& s) { return reinterpret_cast<char*>(w->setup) + s.offset; }
achar& charField(Works* w, const Setting& s) { return *reinterpret_cast<achar*>(textField(w, s)); }
// The offset is a float member's (offsetof), so the address is aligned.
float& floatField(Works* w, const Setting& s) { return *static_cast<float*>(static_cast<void*>(textField(w, s))); }

void copyText(char* dst, size_t width, const char* src) {
  size_t n = strnlen(src, width - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

int parseDecimal(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The value as the file holds it, from the live value where there is one.
std::string valueText(Works* w, const Setting& s) {
  char buf[128];
  switch (s.kind) {
    case Kind::Passphrase:
      return w->remote.passphrase.str();
    case Kind::TcpPort:
      snprintf(buf, sizeof buf, "%d", static_cast<int>(w->remote.tcpPort.load()));
      return buf;
    case Kind::Char:
      if (s.get) return std::string(1, static_cast<char>(s.get(w) + '0'));
      return std::string(1, charField(w, s).load());
    case Kind::Number:
      if (s.get) {
        snprintf(buf, sizeof buf, "%d", s.get(w));
        return buf;
      }
      return std::string(textField(w, s), strnlen(textField(w, s), s.width));
    case Kind::Text:
      return std::string(textField(w, s), strnlen(textField(w, s), s.width));
    case Kind::Float:
      snprintf(buf, sizeof buf, "%f", static_cast<double>(floatField(w, s)));
      return buf;
  }
  return "";
}

// Makes the record's text of a mirrored setting match its live value.
void regenerate(Works* w, const Setting& s) {
  if (s.get == nullptr) return;
  std::string text = valueText(w, s);
  if (s.kind == Kind::Char)
    charField(w, s) = text[0];
  else if (s.kind == Kind::Number)
    copyText(textField(w, s), s.width, text.c_str());
}

void applyValue(Works* w, const Setting& s, const char* value) {
  switch (s.kind) {
    case Kind::Passphrase:
      w->remote.passphrase.set(value);
      break;
    case Kind::TcpPort:
      // A signed 16-bit value: 40000 is held as -25536 and is the same port.
      w->remote.tcpPort = static_cast<int16_t>(parseDecimal(value));
      break;
    case Kind::Char:
      // The first character; the rest of the value is ignored. An empty
      // value has none: the setting keeps what it holds, rather than a NUL
      // that the next save would write into the file.
      if (value[0] == '\0') break;
      charField(w, s) = value[0];
      if (s.set) s.set(w, value[0] - '0');
      break;
    case Kind::Number: {
      char* field = textField(w, s);
      copyText(field, s.width, value);
      if (s.set) s.set(w, parseDecimal(field));
      break;
    }
    case Kind::Text:
      copyText(textField(w, s), s.width, value);
      break;
    case Kind::Float: {
      float f = 0;
      if (sscanf(value, "%f", &f) == 1) floatField(w, s) = f;
      break;
    }
  }
  if (s.afterRead) s.afterRead(w);
}

// A line belongs to a key when it starts with the key, a colon and one blank.
const Setting* settingOf(const std::string& line, const char** value) {
  for (const Setting& s : SETTINGS) {
    size_t n = strlen(s.key);
    if (line.size() >= n + 2 && line.compare(0, n, s.key) == 0 && line[n] == ':' && line[n + 1] == ' ') {
      *value = line.c_str() + n + 2;
      return &s;
    }
  }
  return nullptr;
}

// Every field "1" (texts terminated), the terminator 0.
void fillRecord(Works* w) {
  for (const Setting& s : SETTINGS) {
    if (s.kind == Kind::Char) {
      charField(w, s) = '1';
    } else if (s.kind == Kind::Number || s.kind == Kind::Text) {
      memset(textField(w, s), '1', s.width - 1);
      textField(w, s)[s.width - 1] = 0;
    }
  }
  Orsasetup* o = w->setup;
  o->serialLinkEnable = '1';
  o->spectrumSource = '1';
  o->catSerialEnable = '1';
  o->terminator = 0;
}

std::string buildFile(Works* w) {
  std::string out;
  for (const Setting& s : SETTINGS) {
    regenerate(w, s);
    std::string value = valueText(w, s);
    out += s.key;
    out += ": ";
    out += value;
    // Readers strip one line end, LF or CR LF: a value that ends in CR
    // gets the CR LF one, so that it reads back whole.
    out += !value.empty() && value.back() == '\r' ? "\r\n" : "\n";
  }
  return out;
}

}  // namespace

void initSetup(Works* works) {
  InitGlobalVar(works);
  Orsasetup* o = works->setup;
  std::lock_guard<std::mutex> lock(o->textLock);
  fillRecord(works);
  copyText(o->Pitch, sizeof o->Pitch, "2500");
  copyText(o->Quality, sizeof o->Quality, "100");
  copyText(o->AudioIn, sizeof o->AudioIn, "hw:1");
  copyText(o->AudioOut, sizeof o->AudioOut, "hw:1");
  copyText(o->InChannels, sizeof o->InChannels, "2");
  copyText(o->Server, sizeof o->Server, "127.0.0.1");
  works->remote.serverAddr.set(o->Server);
  copyText(o->CatPort, sizeof o->CatPort, "/dev/RUMOCAT");
  copyText(o->SerPort, sizeof o->SerPort, "/dev/RUMOSER");
  copyText(o->LinPort, sizeof o->LinPort, "/dev/ttyAMA0");
  copyText(o->CatSerialPort, sizeof o->CatSerialPort, "/dev/RUMO817");
  o->EnableSpi = '0';
  o->EnableTouch = '0';
  o->DelayedTouch = '0';
  o->EnableRead = '0';
  o->EnableWrite = '0';
  o->EnableCAT = '0';
  o->EnableFFT = '0';
  o->AutoTuneTipo = '0';
  o->ChunkTime = 10.0f;
  o->BufferingTime = 100.0f;
  // A file without these lines gets the audio of their defaults (480
  // frames a chunk, 10 chunks buffered), as if the lines were there.
  chunkTimeRead(works);
}

void VerifyTemperature(Works* works) {
  AmpState& amp = works->amp;
  // The lower bound first, so a limit below 20 wins over the 20.
  if (amp.maxTemperature < 20.0f) amp.maxTemperature = 20.0f;
  if (amp.maxTemperature > static_cast<float>(amp.maxTempAllowed))
    amp.maxTemperature = static_cast<float>(amp.maxTempAllowed);
  if (amp.maxTemperature2 < 20.0f) amp.maxTemperature2 = 20.0f;
  if (amp.maxTemperature2 > static_cast<float>(amp.maxTempAllowed2))
    amp.maxTemperature2 = static_cast<float>(amp.maxTempAllowed2);
}

std::string SetupFileText(Works* works) {
  std::lock_guard<std::mutex> lock(works->setup->textLock);
  return buildFile(works);
}

int writeSetup(Works* works) { return saveConfigFile(SETUP_PATH, SetupFileText(works)); }

namespace {

// Where an unusable setup.txt is kept: the first free of setup.txt.bad,
// setup.txt.bad1, ... so that nothing the operator had is destroyed.
std::string asideName() {
  std::string base = std::string(SETUP_PATH) + ".bad";
  for (int i = 0; i < 100; i++) {
    std::string name = i == 0 ? base : base + std::to_string(i);
    if (!fileExists(name.c_str())) return name;
  }
  return "";
}

// Keeps the unusable file aside (inside the remount bracket). Returns 0
// when it was moved.
int keepAside(const char* what) {
  std::string aside = asideName();
  int rc = aside.empty() ? -1 : 0;
  if (rc == 0) {
    rc = withWritable(CONFIG_DIR_REMOUNT, [&]() {
      if (renameFile(SETUP_PATH, aside.c_str()) != 0) {
        logError("can't keep %s aside as %s: %s", SETUP_PATH, aside.c_str(), strerror(errno));
        return -1;
      }
      return 0;
    });
  }
  if (rc == 0)
    logError("%s %s: kept as %s, the defaults are used", SETUP_PATH, what, aside.c_str());
  else
    logError("%s %s and could not be kept aside: the defaults are used, the file is left alone", SETUP_PATH, what);
  return rc;
}

// As for a unit that never had a setup.txt: the defaults with its own
// random remote password, written.
void startFresh(Works* works) {
  SetNewPassphrase(works);
  trace("Init Setup! ");
  writeSetup(works);
}

}  // namespace

void readSetup(Works* works) {
  initSetup(works);
  works->remote.passphraseMissing = 0;
  OpenResult how;
  FILE* f = openForReading(SETUP_PATH, &how);
  switch (how) {
    case OpenResult::Missing:
      startFresh(works);
      logError("can't open %s", SETUP_PATH);
      return;
    case OpenResult::Failed:
      // A passing read error must not wipe the operator's settings: the
      // defaults run in memory and the file stays as it is.
      logError("can't read %s: %s; the defaults are used, the file is left alone", SETUP_PATH, strerror(errno));
      SetNewPassphrase(works);
      return;
    case OpenResult::NotAFile:
    case OpenResult::TooLarge:
      // Either is no settings file: kept for the operator, never read.
      if (keepAside(("is " + unreadableText(SETUP_PATH, how)).c_str()) == 0) startFresh(works);
      else SetNewPassphrase(works);
      return;
    case OpenResult::Opened:
      break;
  }
  int usable = 0;
  {
    std::lock_guard<std::mutex> lock(works->setup->textLock);
    std::string line;
    while (readBoundedLine(f, line, 99)) {
      const char* value = nullptr;
      const Setting* s = settingOf(line, &value);
      if (s == nullptr) continue;
      applyValue(works, *s, value);
      usable++;
    }
  }
  bool readError = ferror(f) != 0;
  int readErrno = errno;
  fclose(f);
  if (readError) {
    initSetup(works);
    logError("can't read %s: %s; the defaults are used, the file is left alone", SETUP_PATH, strerror(readErrno));
    SetNewPassphrase(works);
    return;
  }
  if (usable == 0) {
    // Empty, binary or garbage: nothing of it can be read back, but it is
    // the operator's file, so it is renamed rather than overwritten.
    initSetup(works);
    if (keepAside("holds no setting") == 0) startFresh(works);
    else SetNewPassphrase(works);
    return;
  }
  VerifyTemperature(works);
  if (works->remote.passphrase.str().empty()) {
    // An empty password would let anyone in.
    works->remote.passphraseMissing = 1;
    logError("%s holds no remote password: remote access stays off until one is set", SETUP_PATH);
  }
  // An antenna outside 1..3 would index past the antenna tables.
  if (works->amp.antenna < 0 || works->amp.antenna > 2) {
    logError("NumAntenna %d out of range, antenna 1 used", works->amp.antenna + 1);
    works->amp.antenna = 0;
  }
  for (const Setting& s : SETTINGS) {
    if (s.kind == Kind::Passphrase) continue;
    logInfo("%s: -%s-", s.key, logEscape(valueText(works, s)).c_str());
  }
}

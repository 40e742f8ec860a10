#include "amp/Thermal.h"

#include <cstdio>
#include <mutex>

#include "alarms/ErrorList.h"
#include "amp/Measure.h"
#include "amp/Protection.h"
#include "config/FanCurves.h"
#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"
#include "system/SysInfo.h"

namespace {

constexpr const char* LOG_TEMP_HEADER = ";TX,Temp1,Temp2,FDD,SWR\n";

// The link thread (a fresh log, an alarm record) and the supervisor (the
// periodic records) both append to the log.
std::mutex g_logTempLock;

// The percentage of the step that holds t: the first row's below the
// curve, row i's from its temperature up to the next row's, the last
// row's from the last temperature up. The curve has at least one row.
int stepPercent(const std::vector<FanCurveRow>& curve, float t) {
  size_t n = curve.size();
  for (size_t i = 0; i + 1 < n; i++)
    if (curve[i].temperature <= t && t < curve[i + 1].temperature) return curve[i].percent;
  if (t >= curve[n - 1].temperature) return curve[n - 1].percent;
  return curve[0].percent;
}

void amplifierFan(Works* works, float t) {
  AmpState& amp = works->amp;
  const std::vector<FanCurveRow>& curve = FanCurveRows(works, amp.FANmode.load());
  // A curve of comment lines only offers no percentage.
  if (curve.empty()) return;
  int percent = stepPercent(curve, t);
  amp.fanPercent = percent;
  int sent = amp.fanPercentSent.load();
  bool forced = amp.fanForce.load() != 0;
  if (percent == sent && !forced) return;
  float stepTemperature = SearchTemperatureFromVentola(sent, curve.data(), static_cast<int>(curve.size()));
  if (!(sent < percent || t < stepTemperature - static_cast<float>(amp.isteresi2.load()) || forced)) return;
  IncPNTIn_CMDLinear(LIN_SET_FAN, works);
  amp.fanChanged = 1;
  amp.fanPercentSent = percent;
  if (percent == 0) amp.cpuFanSent = 0;
  trace("--->1 VENTOLA: %d (%02.02f°C)\n", percent, static_cast<double>(t));
  amp.fanForce = 0;
}

void cpuFan(Works* works) {
  AmpState& amp = works->amp;
  float c1 = works->sys.cpuTemp.load(), c2 = works->sys.cpuTemp2.load();
  float tc = c1 > c2 ? c1 : c2;
  float threshold = static_cast<float>(amp.cpuTempVentola.load());
  int percent = tc >= threshold ? amp.cpuPercVentola.load() : 0;
  amp.cpuFanPercent = percent;
  int sent = amp.cpuFanSent.load();
  if (percent == sent) return;
  if (percent < sent && tc >= threshold - static_cast<float>(amp.isteresi2.load())) return;
  IncPNTIn_CMDLinear(LIN_SET_FAN_CPU, works);
  amp.cpuFanSent = percent;
  trace("--->2 VENTOLA CPU: %d (%02.02f°C)\n", percent, static_cast<double>(tc));
}

// One record of the log: transmit flag, date, temperatures, power, SWR,
// PA supply and current.
std::string logRecord(Works* works, int mode) {
  AmpState& amp = works->amp;
  char date[32];
  FormatDataOra(date, sizeof date);
  bool transmitting = (amp.statusFlags[1].load() & 0x01) != 0;
  char line[256];
  snprintf(line, sizeof line, "%s , %d,%04.01f,%04.01f,%02.01fW,%03.02f,%04.01fV,%04.01fA%s\n", date,
           transmitting ? 1 : 0, static_cast<double>(amp.tempPA.load()), static_cast<double>(amp.tempSink.load()),
           static_cast<double>(amp.powerFwd.load()), static_cast<double>(amp.swr.load()),
           static_cast<double>(CalvTensVadcAmp(works, works->ui.tinyVamp.load())),
           static_cast<double>(amp.currentRaw.load() / 4096.0f * 14.05f), mode == 1 ? " -> protezione attiva" : "");
  return line;
}

int appendRecord(Works* works, int mode) {
  bool fresh = !fileExists(LOG_TEMP_PATH);
  OpenResult how;
  FILE* f = openForAppending(LOG_TEMP_PATH, &how);
  if (f == nullptr) {
    logError("can't open %s for appending: %s", LOG_TEMP_PATH, unreadableText(LOG_TEMP_PATH, how).c_str());
    return -1;
  }
  std::string text = fresh ? LOG_TEMP_HEADER : "";
  text += logRecord(works, mode);
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) logError("can't write %s", LOG_TEMP_PATH);
  return ok ? 0 : -1;
}

}  // namespace

float SearchTemperatureFromVentola(int percentage, const FanCurveRow* curve, int count) {
  for (int i = 0; i < count; i++)
    if (curve[i].percent == percentage) return curve[i].temperature;
  return 0.0f;
}

void searchPercentVentola(Works* works) {
  AmpState& amp = works->amp;
  float pa = amp.tempPA.load(), sink = amp.tempSink.load();
  float t = pa > sink ? pa : sink;
  if (works->core.startupDone.load() == 0 || amp.fanChanged.load() == 1) return;
  amplifierFan(works, t);
  // While the amplifier fan runs it cools the board too.
  if (amp.fanPercentSent.load() != 0) return;
  cpuFan(works);
}

void GestTemperatureFunction(Works* works, int alarmCode, int latchedCode, int warnCode, float temperature,
                             float limit) {
  if (works->alarms.startupMute.load() & 0x01) return;
  AmpState& amp = works->amp;
  const double t = temperature;
  if (temperature > limit) {
    if (ExistError(works, alarmCode)) return;
    DeleteErrore(works, warnCode);
    DeleteErrore(works, latchedCode);
    AddErrore(works, alarmCode);
    AttivaDisattivaProtezione(works, 1);
    if (amp.enableLogTemp.load() == 1) {
      LogTempFunction(works, 1);
      amp.logTempRunning = 0;
    }
    IncPNTIn_CMDLinear(LIN_AMP_BYPASS_OFF, works);
    trace("!!!!  TEMP ALLARM: %02.02f (%i)\n", t, alarmCode);
  } else if (temperature < limit - static_cast<float>(amp.isteresi1.load())) {
    if (ExistError(works, alarmCode)) {
      DeleteErrore(works, alarmCode);
      IncPNTIn_CMDLinear(LIN_AMP_BYPASS_ON, works);
      AddErrore(works, latchedCode);
      trace("!!!! END TEMPERATURE ERROR (%i)\n", alarmCode);
    }
    if (ExistError(works, warnCode)) {
      DeleteErrore(works, warnCode);
      trace("!!!! WARNING: Warning Temperatura Rientrato!! (%i)\n", alarmCode);
    }
  } else if (!ExistError(works, alarmCode) && !ExistError(works, warnCode)) {
    AddErrore(works, warnCode);
    trace("!!!! WARNING: Quasi in Temperatura!! (%i)\n", alarmCode);
  }
}

void LogTempFunction(Works* works, int mode) {
  std::lock_guard<std::mutex> lock(g_logTempLock);
  // The directory is remounted read-only again whatever the body did, so a
  // failed append never leaves the settings writable.
  withWritable(
      CONFIG_DIR_REMOUNT,
      [&]() {
        if (mode == -1) {
          // Removed directly rather than through "rm" and the shell: same
          // effect on the fixed path, and no shell process.
          if (removeFile(LOG_TEMP_PATH) != 0 && fileExists(LOG_TEMP_PATH)) {
            logError("can't delete %s", LOG_TEMP_PATH);
            return -1;
          }
          return 0;
        }
        return appendRecord(works, mode);
      },
      true);
}

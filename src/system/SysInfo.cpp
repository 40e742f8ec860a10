#include "system/SysInfo.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Shell.h"
#include "state/Works.h"

namespace {

// Lines of the command are at most this long.
constexpr size_t TEMP_LINE_MAX = 31;

// A decimal number at the start of text; false when there is none.
bool number(const std::string& text, float* out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  float v = strtof(begin, &end);
  if (end == begin) return false;
  *out = v;
  return true;
}

}  // namespace

void ReadCPUTemp(Works* works) {
  SysState& sys = works->sys;
  uint64_t now = monoMs();
  if (sys.cpuTempReadMs != 0 && now - sys.cpuTempReadMs < CPU_TEMP_INTERVAL_MS) return;
  sys.cpuTempReadMs = now != 0 ? now : 1;

  std::vector<std::string> lines;
  int status = readCommandLines("my_temp", lines, 4 * (TEMP_LINE_MAX + 1));
  float cpu = 0, gpu = 0;
  bool haveCpu = !lines.empty() && number(lines[0].substr(0, TEMP_LINE_MAX), &cpu);
  bool haveGpu = lines.size() > 1 && lines[1].size() > 5 && number(lines[1].substr(5, 4), &gpu);
  if (haveCpu) sys.cpuTemp = cpu;
  if (haveGpu) sys.cpuTemp2 = gpu;
  bool failed = status != 0 || !haveCpu || !haveGpu;
  // The board's image is expected to have the command; without it the
  // temperatures stay as last read and the rest of the station runs on.
  if (failed && !sys.cpuTempFailing) logError("my_temp failed (status %d): CPU temperatures not updated", status);
  if (!failed && sys.cpuTempFailing) logInfo("my_temp works again");
  sys.cpuTempFailing = failed;
}

void FormatDataOra(char* out, size_t size) {
  if (size == 0) return;
  struct tm local {};
  localTimeNow(&local);
  if (strftime(out, size, "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = 0;
}

void ReadDataOra(Works* works) {
  SysState& sys = works->sys;
  time_t now = wallTime();
  if (now == sys.dateTimeSecond) return;
  sys.dateTimeSecond = now;
  char text[32];
  FormatDataOra(text, sizeof text);
  sys.dateTimeText.set(text);
}

float ConversionCelsius_to_Fahrenheit(float t) { return t * 9.0f / 5.0f + 32.0f; }

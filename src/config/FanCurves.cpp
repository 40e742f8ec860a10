#include "config/FanCurves.h"

#include <climits>
#include <cmath>
#include <string>

#include "config/LineScan.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

const char* const CURVE_FILES[FAN_CURVES] = {"/opt/set/ventola.txt", "/opt/set/ventolaSSB.txt",
                                             "/opt/set/ventolaDIG.txt"};

const FanCurveRow DEFAULT_CURVE[] = {{45.0f, 70}, {50.0f, 80}, {55.0f, 100}};

constexpr size_t FAN_LINE_MAX = 255;

std::vector<FanCurveRow>& rowsOf(Works* works, int curve) {
  ConfigState& c = works->config;
  return curve == 1 ? c.fanCurveSsb : curve == 2 ? c.fanCurveDig : c.fanCurve;
}

ai32& countOf(Works* works, int curve) {
  ConfigState& c = works->config;
  return curve == 1 ? c.fanCurveSsbCount : curve == 2 ? c.fanCurveDigCount : c.fanCurveCount;
}

// The integer part of a percentage; a value no int can hold (or not a
// number) gives 0 rather than an undefined conversion.
int32_t percentOf(float v) {
  if (!std::isfinite(v) || v >= 2147483648.0f || v <= -2147483648.0f) return 0;
  return static_cast<int32_t>(v);
}

FanCurveRow parseRow(const std::string& line) {
  LineScan scan(line.c_str());
  float t = 0.0f, p = 0.0f;
  scan.real(t);
  scan.real(p);
  return FanCurveRow{t, percentOf(p)};
}

}  // namespace

void ReadVentolaFile(Works* works, int curve) {
  if (curve < 0 || curve >= FAN_CURVES) {
    logError("ReadVentolaFile: no fan curve %d", curve);
    return;
  }
  std::vector<FanCurveRow>& rows = rowsOf(works, curve);
  rows.clear();
  countOf(works, curve) = 0;

  FILE* f = openFile(CURVE_FILES[curve], "r");
  if (f != nullptr) {
    std::vector<std::string> lines;
    std::string line;
    while (readBoundedLine(f, line, FAN_LINE_MAX))
      if (line.empty() || line[0] != ';') lines.push_back(line);
    fclose(f);
    trace("N %i row - Ventola File %i \n", static_cast<int>(lines.size()), curve);
    for (const std::string& l : lines) {
      FanCurveRow row = parseRow(l);
      trace("->t:%.02f: %d \n", static_cast<double>(row.temperature), row.percent);
      rows.push_back(row);
    }
  } else {
    trace("Ventola File %i not FOUND!!\n", curve);
    logError("can't open %s", CURVE_FILES[curve]);
    if (curve == 0)
      rows.assign(std::begin(DEFAULT_CURVE), std::end(DEFAULT_CURVE));
    else
      rows = works->config.fanCurve;
    for (const FanCurveRow& row : rows) trace("->FAN :%.02f: %d \n", static_cast<double>(row.temperature), row.percent);
  }
  countOf(works, curve) = static_cast<int32_t>(rows.size());
}

const std::vector<FanCurveRow>& FanCurveRows(const Works* works, int curve) {
  const ConfigState& c = works->config;
  return curve == 1 ? c.fanCurveSsb : curve == 2 ? c.fanCurveDig : c.fanCurve;
}

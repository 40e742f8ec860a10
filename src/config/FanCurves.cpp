/*
 * Loads the three fan curves from their text files into the shared configuration, as rows of
 * temperature and percentage with a separate count. ReadVentolaFile collects the lines, parses
 * them and accepts the curve only as a whole. If it is refused, the main curve takes the built-in
 * rows and the other two copy the main one. Curve 0 must therefore be loaded before curves 1 and
 * 2.
 */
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
// A step every degree from 0 to 150 °C is more than any curve needs; the
// rows beyond are not read (nor traced).
constexpr size_t FAN_CURVE_MAX_ROWS = 160;

// Anything but 1 or 2 selects the main curve, so ReadVentolaFile checks the range before it
// writes.
std::vector<FanCurveRow>& rowsOf(Works* works, int curve) {
  ConfigState& c = works->config;
  return curve == 1 ? c.fanCurveSsb : curve == 2 ? c.fanCurveDig : c.fanCurve;
}

ai32& countOf(Works* works, int curve) {
  ConfigState& c = works->config;
  return curve == 1 ? c.fanCurveSsbCount : curve == 2 ? c.fanCurveDigCount : c.fanCurveCount;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// A row from a line: a temperature and a percentage (its integer part),
// both finite numbers. False for a line that is no row.
bool parseRow(const std::string& line, FanCurveRow* row, float* percent) {
  LineScan scan(line.c_str());
  float t = 0.0f, p = 0.0f;
  if (!scan.real(t) || !scan.real(p) || !std::isfinite(t) || !std::isfinite(p)) return false;
  *percent = p;
  row->temperature = t;
  // Converting a float no int32_t can hold would be undefined, so a value outside 0..100 is stored
  // as 0 while *percent keeps the real one. "50 120" thus gives 0 here, and unusable still sees
  // 120 and refuses the curve. 79.9 becomes 79.
  row->percent = p >= 0.0f && p <= 100.0f ? static_cast<int32_t>(p) : 0;
  return true;
}

// Why rows are no curve the thermal control can step along, or null.
const char* unusable(const std::vector<FanCurveRow>& rows, const std::vector<float>& percents) {
  // Both vectors must have the same length, one percentage for each row. Equal temperatures are
  // refused as well as falling ones.
  if (rows.empty()) return "no valid row";
  for (size_t i = 0; i < rows.size(); i++) {
    if (percents[i] < 0.0f || percents[i] > 100.0f) return "a percentage outside 0..100";
    if (i > 0 && !(rows[i].temperature > rows[i - 1].temperature)) return "temperatures not ascending";
  }
  return nullptr;
}

void useFallback(Works* works, int curve, std::vector<FanCurveRow>& rows) {
  if (curve == 0)
    rows.assign(std::begin(DEFAULT_CURVE), std::end(DEFAULT_CURVE));
  else
    rows = works->config.fanCurve;
  for (const FanCurveRow& row : rows) trace("->FAN :%.02f: %d \n", static_cast<double>(row.temperature), row.percent);
}

}  // namespace

void ReadVentolaFile(Works* works, int curve) {
  if (curve < 0 || curve >= FAN_CURVES) {
    logError("ReadVentolaFile: no fan curve %d", curve);
    return;
  }
  std::vector<FanCurveRow>& rows = rowsOf(works, curve);
  rows.clear();
  // The count is 0 while the rows are rebuilt and gets their number last, on the fallback path
  // too.
  countOf(works, curve) = 0;
  const char* path = CURVE_FILES[curve];

  OpenResult how;
  FILE* f = openForReading(path, &how);
  if (f == nullptr) {
    trace("Ventola File %i not FOUND!!\n", curve);
    if (how == OpenResult::Missing)
      logError("can't open %s", path);
    else
      logError("can't read %s: %s; the %s curve is used", path, unreadableText(path, how).c_str(),
               curve == 0 ? "built-in" : "main");
    useFallback(works, curve, rows);
    countOf(works, curve) = static_cast<int32_t>(rows.size());
    return;
  }
  std::vector<std::string> lines;
  std::string line;
  bool tooMany = false;
  while (readBoundedLine(f, line, FAN_LINE_MAX)) {
    if (!line.empty() && line[0] == ';') continue;
    // Blank and malformed lines count towards the 160, comment lines do not. The 161st such line
    // ends the read.
    if (lines.size() == FAN_CURVE_MAX_ROWS) {
      tooMany = true;
      break;
    }
    lines.push_back(line);
  }
  bool readFailed = ferror(f) != 0;
  fclose(f);
  if (tooMany) logError("%s: rows beyond the %zuth ignored", path, FAN_CURVE_MAX_ROWS);
  trace("N %i row - Ventola File %i \n", static_cast<int>(lines.size()), curve);
  std::vector<float> percents;
  int invalid = 0;
  for (const std::string& l : lines) {
    FanCurveRow row{};
    float percent = 0.0f;
    if (blank(l)) continue;
    if (!parseRow(l, &row, &percent)) {
      invalid++;
      continue;
    }
    trace("->t:%.02f: %d \n", static_cast<double>(row.temperature), row.percent);
    // Rows and percentages are added together, which keeps their indexes matched for unusable.
    rows.push_back(row);
    percents.push_back(percent);
  }
  if (invalid > 0) logError("%s: %d lines are no fan-curve row, skipped", path, invalid);
  // After a read error even valid rows are dropped, since the curve may lack its upper steps. A
  // skipped malformed line alone does not reject it.
  const char* why = readFailed ? "a read error" : unusable(rows, percents);
  if (why != nullptr) {
    // A fan that stays off at any temperature is worse than the default.
    logError("%s: not a usable fan curve (%s), the %s curve is used", path, why, curve == 0 ? "built-in" : "main");
    rows.clear();
    useFallback(works, curve, rows);
  }
  countOf(works, curve) = static_cast<int32_t>(rows.size());
}

const std::vector<FanCurveRow>& FanCurveRows(const Works* works, int curve) {
  const ConfigState& c = works->config;
  return curve == 1 ? c.fanCurveSsb : curve == 2 ? c.fanCurveDig : c.fanCurve;
}

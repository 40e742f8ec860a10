// Fan curves: whatever the file holds, the curve in use is one the thermal
// control can step along: at least one row, temperatures ascending, every
// percentage within 0..100.
#include <cmath>

#include "FuzzRoot.h"
#include "config/FanCurves.h"
#include "state/Works.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clearConfig();
  fuzz::writeFile("/opt/set/ventola.txt", data, size);
  fuzz::writeFile("/opt/set/ventolaDIG.txt", data, size);
  auto st = fuzz::freshStation();
  Works* w = &st->works;
  for (int c = 0; c < FAN_CURVES; c++) ReadVentolaFile(w, c);
  for (int c = 0; c < FAN_CURVES; c++) {
    const std::vector<FanCurveRow>& rows = FanCurveRows(w, c);
    fuzz::check(!rows.empty(), "a curve has at least one row");
    for (size_t i = 0; i < rows.size(); i++) {
      fuzz::check(std::isfinite(rows[i].temperature), "temperatures are numbers");
      fuzz::check(rows[i].percent >= 0 && rows[i].percent <= 100, "percentages are within 0..100");
      if (i > 0) fuzz::check(rows[i].temperature > rows[i - 1].temperature, "temperatures ascend");
    }
  }
  return 0;
}

// config.txt and config_offset.txt: every calibration row holds finite
// numbers (a coefficient is never infinite, whatever the file; it is NaN
// only where its divisor is 0, the row's way of saying "no coefficient",
// which keeps that threshold's default), the row count stays within its
// limit, and offsets read from a file save and read back as the same three
// values.
#include <cmath>

#include "FuzzRoot.h"
#include "config/BandConfig.h"
#include "state/Works.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clearConfig();
  fuzz::writeFile(CONFIG_OFFSET_PATH, data, size);
  fuzz::writeFile(CONFIG_PATH, data, size);
  auto st = fuzz::freshStation();
  Works* w = &st->works;
  LoadConfigOffsetFile(w);
  ReadConfigFile(w);
  int n = w->config.configCount.load();
  fuzz::check(n >= 0 && n <= CONFIG_MAX_ROWS, "the row count stays within its limit");
  for (int i = 0; i < n; i++) {
    const ConfigRow& r = w->config.configRows[i];
    for (float k : {r.kF, r.kR, r.kI})
      fuzz::check(!std::isinf(k), "a coefficient is a finite number or none at all");
    for (float v : {r.k5, r.pwin, r.corrente, r.refl, r.fwd})
      fuzz::check(std::isfinite(v), "every other calibration value is a finite number");
  }

  int in = w->amp.kostPwrIn, forw = w->amp.kostForw, refl = w->amp.kostRefl;
  fuzz::check(writeConfigOffset(w) == 0, "the offsets are saved");
  auto again = fuzz::freshStation();
  LoadConfigOffsetFile(&again->works);
  fuzz::check(again->works.amp.kostPwrIn == in && again->works.amp.kostForw == forw &&
                  again->works.amp.kostRefl == refl,
              "saved offsets read back as the same values");
  return 0;
}

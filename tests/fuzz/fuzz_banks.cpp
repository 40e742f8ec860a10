// The bank files (band table with its interface line) and the name file:
// a band table read from any file saves and reads back as the same table
// and the same work mode; the unit name is one line within its limit.
#include "FuzzRoot.h"
#include "config/BankFiles.h"
#include "config/Banks.h"
#include "state/Works.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clearConfig();
  const int bank = 4;
  std::string file = AntennaFileName(bank);
  fuzz::writeFile(file.c_str(), data, size);
  auto st = fuzz::freshStation();
  Works* w = &st->works;
  int mode = LoadTabConfig(w, bank);
  fuzz::check(mode >= 0 && mode <= 2, "the work mode is 0, 1 or 2");
  w->trx.modeWorkIdx = mode;
  std::string text = TabConfigText(w);
  fuzz::check(SaveTabConfig(w, bank) == 0, "the table is saved");
  auto again = fuzz::freshStation();
  int modeAgain = LoadTabConfig(&again->works, bank);
  again->works.trx.modeWorkIdx = modeAgain;
  fuzz::check(modeAgain == mode, "the saved interface line gives the same work mode");
  fuzz::check(TabConfigText(&again->works) == text, "a saved band table reads back the same");

  fuzz::writeFile("/opt/set/name.txt", data, size);
  LoadNameVELMAR(w);
  std::string name = w->sys.unitName.str();
  fuzz::check(name.size() <= 99, "the unit name is within the name file's 99 characters");
  fuzz::check(name.find('\n') == std::string::npos, "the unit name is one line");
  return 0;
}

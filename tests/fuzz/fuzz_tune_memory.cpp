// Tune memories: every entry read from any file is one the tuner can take
// (mode 0..3, inductor and capacitor 0..511), and a table saves and reads
// back as the same table.
#include "FuzzRoot.h"
#include "config/BankFiles.h"
#include "state/Works.h"
#include "tuner/TuneMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clearConfig();
  const int bank = 2, antenna = 1;
  std::string file = AtuFileName(bank, antenna);
  fuzz::writeFile(file.c_str(), data, size);
  auto st = fuzz::freshStation();
  Works* w = &st->works;
  LoadTabAtu(w, bank, antenna);
  for (int slot = 0; slot < TUNE_MEM_SLOTS; slot++) {
    TuneMemEntry e = LoadTuneValFromTabRam(w, slot, antenna);
    fuzz::check(e.mode <= 3 && e.l >= 0 && e.l <= 511 && e.c >= 0 && e.c <= 511 && e.valid <= 1,
                "every stored tune is one the tuner can take");
  }
  std::string text = TabAtuText(w, antenna);
  fuzz::check(SaveTabAtu(w, bank, antenna) == 0, "the table is saved");
  auto again = fuzz::freshStation();
  LoadTabAtu(&again->works, bank, antenna);
  fuzz::check(TabAtuText(&again->works, antenna) == text, "a saved tune table reads back the same");
  return 0;
}

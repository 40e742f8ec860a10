// setup.txt: whatever the file holds, reading it and saving gives a file
// that reads and saves to the same file again (nothing decays, nothing is
// lost on the second round).
#include "FuzzRoot.h"
#include "config/Setup.h"
#include "state/Works.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clearConfig();
  fuzz::writeFile(SETUP_PATH, data, size);
  auto first = fuzz::freshStation();
  readSetup(&first->works);
  std::string saved = SetupFileText(&first->works);
  fuzz::check(writeSetup(&first->works) == 0, "the settings are saved");
  fuzz::check(fuzz::readFile(SETUP_PATH) == saved, "the save writes the text of the settings");

  auto second = fuzz::freshStation();
  readSetup(&second->works);
  fuzz::check(SetupFileText(&second->works) == saved, "read-save-read gives the same file");
  fuzz::check(second->works.remote.passphrase.str() == first->works.remote.passphrase.str(),
              "the remote password survives a save");
  return 0;
}

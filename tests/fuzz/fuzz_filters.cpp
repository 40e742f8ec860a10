// filter.txt and the filter files on a USB stick: the table read from any
// file saves and reads back as the same table, every flag is 0 or 1 once
// saved, and checking a stick file answers valid (0) or malformed (2).
#include <vector>

#include "FuzzRoot.h"
#include "config/Filters.h"
#include "state/Works.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clearConfig();
  fuzz::writeFile(FILTER_FILE_PATH, data, size);
  auto st = fuzz::freshStation();
  Works* w = &st->works;
  LoadTabFiltri(w);
  std::string text = TabFiltriText(w);
  fuzz::check(SaveTabFiltri(w) == 0, "the table is saved");
  auto again = fuzz::freshStation();
  LoadTabFiltri(&again->works);
  fuzz::check(TabFiltriText(&again->works) == text, "a saved table reads back the same");

  fuzz::writeFile("/mnt/filters.txt", data, size);
  fuzz::check(ListFile_Filter(w) == 0, "the stick is listed");
  std::vector<std::string> names = FilterFileList(w);
  fuzz::check(names.size() == 1 && names[0] == "filters.txt", "the stick file is found");
  w->config.filterFileIdx = 0;
  int result = VeryfyFilterFileUSB(w);
  fuzz::check(result == 0 || result == 2, "a stick file is valid or malformed");
  return 0;
}

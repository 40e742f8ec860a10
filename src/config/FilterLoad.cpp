/*
 * Puts the chosen stick file in force: it is checked again, read whole, saved over filter.txt, and
 * only then is the table reloaded and the choice made anew. A step that fails returns before the
 * next one.
 */
#include "config/FilterLoad.h"

#include <string>
#include <vector>

#include "config/Filters.h"
#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

int ApplyFilterFileUSB(Works* works) {
  // The stick may have changed since the check.
  if (VeryfyFilterFileUSB(works) != 0) return -1;
  std::vector<std::string> names = FilterFileList(works);
  int idx = works->config.filterFileIdx.load();
  // The index is tested against this copy of the list, since the lock was released after the
  // check.
  if (idx < 0 || idx >= static_cast<int>(names.size())) return -1;
  std::string path = std::string(FILTER_STICK_DIR) + "/" + names[static_cast<size_t>(idx)];
  std::string text;
  OpenResult how;
  if (readWholeFile(path.c_str(), text, FILTER_STICK_FILE_MAX, &how) != 0) {
    // Never cut at the limit: its last row would be saved half.
    if (how == OpenResult::TooLarge)
      logError("%s is larger than %zu bytes: not loaded", logEscape(path).c_str(), FILTER_STICK_FILE_MAX);
    else
      logError("can't read %s: %s", logEscape(path).c_str(), unreadableText(path.c_str(), how).c_str());
    return -1;
  }
  if (saveConfigFile(FILTER_FILE_PATH, text) != 0) return -1;
  logInfo("filter file %s loaded", logEscape(names[static_cast<size_t>(idx)]).c_str());
  // Loading only fills the table; the choice has to follow it.
  LoadTabFiltri(works);
  SetFilterFromfreq(works);
  return 0;
}

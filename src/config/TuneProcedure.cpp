/*
 * Keeps the operator's choice of tune search as one word in a small file and as an integer in the
 * shared record, falling back to the complete search.
 */
#include "config/TuneProcedure.h"

#include <string>

#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

void LoadTuneProcedure(Works* works) {
  // Set before the file is opened, so the early return below leaves a valid choice.
  works->tuner.tuneProcedure = TUNE_PROCEDURE_COMPLETE;
  OpenResult result;
  FILE* f = openForReading(TUNE_PROCEDURE_PATH, &result);
  if (f == nullptr) {
    if (result != OpenResult::Missing)
      logError("can't read %s: %s; the complete search is used", TUNE_PROCEDURE_PATH,
               unreadableText(TUNE_PROCEDURE_PATH, result).c_str());
    return;
  }
  std::string line;
  bool got = readBoundedLine(f, line, 64);
  fclose(f);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  // After the trimming the match is exact: "wide" followed by blanks selects the wide search,
  // while "Wide" is logged as unknown.
  if (got && line == "wide")
    works->tuner.tuneProcedure = TUNE_PROCEDURE_WIDE;
  else if (!(got && line == "complete"))
    logError("tune search setting: unknown procedure, the complete one is used");
}

int SaveTuneProcedure(Works* works) {
  bool wide = works->tuner.tuneProcedure.load() == TUNE_PROCEDURE_WIDE;
  return saveConfigFile(TUNE_PROCEDURE_PATH, wide ? "wide\n" : "complete\n");
}

const char* TuneProcedureName(int procedure) { return procedure == TUNE_PROCEDURE_WIDE ? "Wide" : "Complete"; }

/*
 * Translates the tune search choice between a number in the shared record and a one-word text
 * file, using two tables indexed by that number. Loading stores the default first, so each early
 * exit leaves a valid choice.
 */
#include "config/TuneProcedure.h"

#include <string>

#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

// The file's word of each procedure, by its number.
constexpr const char* WORDS[TUNE_PROCEDURES] = {"complete", "wide", "model"};
constexpr const char* NAMES[TUNE_PROCEDURES] = {"Complete", "Wide", "Model"};

// Keeps table indexes in bounds for saving and naming: 2 stays 2, while 3 or -1 becomes 0.
int known(int procedure) { return procedure >= 0 && procedure < TUNE_PROCEDURES ? procedure : TUNE_PROCEDURE_COMPLETE; }

}  // namespace

void LoadTuneProcedure(Works* works) {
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
  // A failed read skips the matching loop and is logged like an unknown word.
  bool got = readBoundedLine(f, line, 64);
  fclose(f);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  for (int p = 0; got && p < TUNE_PROCEDURES; p++) {
    // The match is exact apart from trailing blanks: "wide " gives 1, "Wide" is unknown.
    if (line != WORDS[p]) continue;
    works->tuner.tuneProcedure = static_cast<uint8_t>(p);
    return;
  }
  logError("tune search setting: unknown procedure, the complete one is used");
}

int SaveTuneProcedure(Works* works) {
  return saveConfigFile(TUNE_PROCEDURE_PATH, std::string(WORDS[known(works->tuner.tuneProcedure.load())]) + "\n");
}

const char* TuneProcedureName(int procedure) { return NAMES[known(procedure)]; }

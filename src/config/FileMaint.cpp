/*
 * Deletes bank files with a shell rm run inside withWritable, one pass per file, so resetting a
 * bank makes a pass for each kind.
 */
#include "config/FileMaint.h"

#include <string>

#include "config/BankFiles.h"
#include "config/SaveFile.h"
#include "platform/Log.h"
#include "platform/Shell.h"
#include "platform/Paths.h"

void DeleteFileConf(Works*, int bank, int kind) {
  bool named = bank >= 0 && bank <= BANKS_WITH_OWN_FILES && kind >= 0 && kind <= BANK_FILE_KIND_BAND_TABLE;
  withWritable(
      CONFIG_DIR_REMOUNT,
      [&]() {
        // A bank or kind out of range counts as success, with nothing run.
        if (!named) return 0;
        // The name is built here from two checked numbers, so the command
        // holds nothing from outside.
        std::string cmd = "rm -f '" + sysPath(BankFileName(bank, kind)) + "'";
        // With -f, a file already gone is no failure.
        if (runShell(cmd) != 0) {
          logError("can't delete file bank %d", bank);
          return -1;
        }
        return 0;
      },
      true);
}

void DeleteBankFiles(Works* works, int bank) {
  for (int kind = 0; kind <= BANK_FILE_KIND_BAND_TABLE; kind++) DeleteFileConf(works, bank, kind);
}

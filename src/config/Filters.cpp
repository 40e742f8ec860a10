/*
 * Keeps the receive-filter table in step with filter.txt and the filter choice in step with the
 * frequency. Loading and toggling change the table under filterLock; the choice then walks it from
 * row 0 and queues a command only when the outcome differs from filterSel. The public functions
 * take filterLock themselves, so none of them may be called with it held, while the two helpers
 * with Locked in their names expect it held. For the stick, the listing has to come first, because
 * the check looks up filterFileIdx in the list it left.
 */
#include "config/Filters.h"

#include <cstring>

#include "config/LineScan.h"
#include "config/SaveFile.h"
#include "platform/FileKind.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"

namespace {

constexpr size_t FILTER_LINE_MAX = 511;

// The leading ';' makes the loader and the stick check skip this line, so it takes no row when the
// saved file is read back.
const char FILTER_COMMENT[] =
    ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di attivazione   "
    "j23 ultimo by pass (0 ,54000000)  verso esterno\n";

// Only a ';' in the first column counts: a line with a blank before it goes to the parser as data.
bool isComment(const std::string& line) { return !line.empty() && line[0] == ';'; }

// fstart and fstop with automatic base, enabled in decimal. False when the
// line does not hold all three.
bool parseFilterLine(const std::string& line, uint32_t& fstart, uint32_t& fstop, int& enabled) {
  // Cleared first because the scanner leaves missing fields as they were and the callers pass
  // uninitialised variables. "7000000 7200000" thus gives that range with enabled 0, and the
  // result is false.
  fstart = fstop = 0;
  enabled = 0;
  LineScan scan(line.c_str());
  scan.unsignedAuto(fstart);
  scan.unsignedAuto(fstop);
  scan.decimal(enabled);
  return !scan.failed();
}

// The choice and the command for it, with filterLock held.
void chooseLocked(Works* works) {
  ConfigState& c = works->config;
  uint32_t f = works->core.frequency.load();
  // The first match wins, so where ranges overlap the lower row is taken. Both ends belong to the
  // range, and an enabled value other than 1 counts as disabled.
  for (int row = 0; row < FILTER_ROWS; row++) {
    const FilterRow& r = c.filterTable[row];
    if (r.enabled != 1 || f < r.fstart || f > r.fstop) continue;
    // One bit per row: row 2 gives 4, and the trace below names it filter 3.
    uint8_t bit = static_cast<uint8_t>(1u << row);
    // Tuning within one filter's range queues nothing.
    if (c.filterSel.load() == bit) return;
    // Stored before the command is queued, since the call passes only the command code and not the
    // row.
    c.filterSel = bit;
    IncPNTIn_CMDLinear(LIN_SET_FILTER, works);
    trace(">>>>>>>>>>>>>>> SET FILTER: %i!!\n", row + 1);
    return;
  }
  // No row holds the frequency: 0 stands for no filter, and it too is sent only on a change.
  if (c.filterSel.load() == 0) return;
  c.filterSel = 0;
  IncPNTIn_CMDLinear(LIN_SET_FILTER, works);
  trace(">>>>>>>>>>>>>>> SET NESSUN FILTER!!\n");
}

// Disabled rows are written as well, because a row is known only by its position in the file.
// Plain decimal without leading zeros reads back unchanged through the automatic base.
std::string textLocked(Works* works) {
  std::string out = FILTER_COMMENT;
  for (const FilterRow& r : works->config.filterTable) {
    char line[96];
    // Through long long: the board's long has 32 bits and would write the
    // upper half of the range as negative numbers.
    snprintf(line, sizeof line, "%lld\t\t%lld\t\t%i \n", static_cast<long long>(r.fstart), static_cast<long long>(r.fstop),
             r.enabled);
    out += line;
  }
  return out;
}

}  // namespace

void LoadTabFiltri(Works* works) {
  ConfigState& c = works->config;
  std::lock_guard<std::mutex> lock(c.filterLock);
  // Rows the file does not reach must end up off. With three data lines, rows 0 to 2 are filled
  // and rows 3 to 7 stay disabled with their old ranges.
  for (FilterRow& r : c.filterTable) r.enabled = 0;
  OpenResult how;
  FILE* f = openForReading(FILTER_FILE_PATH, &how);
  if (f == nullptr) {
    trace("Filter File not FOUND!!\n");
    if (how != OpenResult::Missing)
      logError("can't read %s: %s; all filters disabled", FILTER_FILE_PATH,
               unreadableText(FILTER_FILE_PATH, how).c_str());
    return;
  }
  std::string line;
  int row = 0;
  while (row < FILTER_ROWS && readBoundedLine(f, line, FILTER_LINE_MAX)) {
    if (isComment(line)) continue;
    uint32_t fstart, fstop;
    int enabled;
    // A line without its three numbers still takes its row, disabled.
    parseFilterLine(line, fstart, fstop, enabled);
    FilterRow& r = c.filterTable[row];
    r.fstart = fstart;
    r.fstop = fstop;
    r.enabled = static_cast<uint8_t>(enabled);
    trace("Filter %i %lld,%lld,%x\n", row, static_cast<long long>(r.fstart), static_cast<long long>(r.fstop), r.enabled);
    row++;
  }
  fclose(f);
}

std::string TabFiltriText(Works* works) {
  std::lock_guard<std::mutex> lock(works->config.filterLock);
  return textLocked(works);
}

int SaveTabFiltri(Works* works) {
  trace("SaveTabFiltri \n");
  // The text is built under filterLock, which is released before the slow remount and write begin.
  return saveConfigFile(FILTER_FILE_PATH, TabFiltriText(works), true);
}

void SetFilterFromfreq(Works* works) {
  std::lock_guard<std::mutex> lock(works->config.filterLock);
  chooseLocked(works);
}

void EnDisFilter(Works* works, int value) {
  ConfigState& c = works->config;
  {
    // The lock covers the change and the new choice together, so no other thread chooses from the
    // table in between.
    std::lock_guard<std::mutex> lock(c.filterLock);
    int row = c.filterIdx.load();
    if (row < 0 || row >= FILTER_ROWS) {
      logError("EnDisFilter: no filter row %d", row);
      return;
    }
    c.filterTable[row].enabled = static_cast<uint8_t>(value);
    chooseLocked(works);
  }
  // Outside the block above on purpose: building the text takes filterLock again, and a std::mutex
  // locked twice by one thread would hang.
  SaveTabFiltri(works);
}

int ListFile_Filter(Works* works) {
  ConfigState& c = works->config;
  c.filterFileResult = 0;
  std::vector<std::string> names;
  if (listDirectory(FILTER_STICK_DIR, names) != 0) return 1;
  trace("---------------READ FILE... %i\n", 4);
  std::lock_guard<std::mutex> lock(c.filterLock);
  c.filterFileCount = 0;
  for (const std::string& name : names) {
    // The comparison is case-sensitive: "BAND.TXT" is not listed.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
    std::string path = std::string(FILTER_STICK_DIR) + "/" + name;
    if (!isRegularFile(path.c_str())) continue;
    int n = c.filterFileCount.load();
    if (n >= FILTER_FILES) break;
    // A name as long as the array would leave no room for its NUL; the copy below, which includes
    // the NUL, relies on this test.
    if (name.size() >= FILTER_FILE_NAME_SIZE) {
      logInfo("filter file name longer than %d characters skipped: %.*s...", FILTER_FILE_NAME_SIZE - 1,
              FILTER_FILE_NAME_SIZE - 1, name.c_str());
      continue;
    }
    FilterFileEntry& e = c.filterFileNames[n];
    memcpy(e.name, name.c_str(), name.size() + 1);
    e.position = n;
    trace("- %s \n", logEscape(e.name).c_str());
    // Raised only once entry n is complete; skipped names use up no place.
    c.filterFileCount = n + 1;
  }
  return 0;
}

int VeryfyFilterFileUSB(Works* works) {
  ConfigState& c = works->config;
  std::string path;
  {
    // Held only while the path is copied, so reading the stick does not block users of the table.
    std::lock_guard<std::mutex> lock(c.filterLock);
    int idx = c.filterFileIdx.load();
    if (idx >= 0 && idx < c.filterFileCount.load())
      path = std::string(FILTER_STICK_DIR) + "/" + c.filterFileNames[idx].name;
  }
  // Starts as Missing so that an index outside the list, which leaves the path empty, returns 1
  // without an error in the log.
  OpenResult how = OpenResult::Missing;
  FILE* f = path.empty() ? nullptr : openForReading(path.c_str(), &how, FILTER_STICK_FILE_MAX);
  if (f == nullptr) {
    trace("Filter File not FOUND!!\n");
    if (how != OpenResult::Missing)
      logError("can't read %s: %s", logEscape(path).c_str(), unreadableText(path.c_str(), how).c_str());
    return 1;
  }
  std::string line;
  int good = 0;
  int result = 0;
  // Goes on to the end of the file, so a malformed line after the eighth row also fails the check,
  // although loading would not reach it.
  while (readBoundedLine(f, line, FILTER_LINE_MAX)) {
    if (isComment(line)) continue;
    uint32_t fstart, fstop;
    int enabled;
    bool complete = parseFilterLine(line, fstart, fstop, enabled);
    // Bounds from 2147483648 up are refused through the sign. This also catches a minus sign: "-1"
    // is read as 4294967295, which is -1 as int32_t.
    bool bad = !complete || static_cast<int32_t>(fstart) < 0 || static_cast<int32_t>(fstop) < 0 ||
               (enabled != 0 && enabled != 1);
    if (bad) {
      trace("!ERR USB Filter %i %lld,%lld,%x\n", good, static_cast<long long>(fstart), static_cast<long long>(fstop),
            static_cast<unsigned>(enabled));
      result = 2;
      break;
    }
    trace("USB Filter %i %lld,%lld,%x\n", good, static_cast<long long>(fstart), static_cast<long long>(fstop),
          static_cast<unsigned>(enabled));
    good++;
  }
  fclose(f);
  return result;
}

void GetFilterTable(Works* works, FilterRow out[FILTER_ROWS]) {
  std::lock_guard<std::mutex> lock(works->config.filterLock);
  memcpy(out, works->config.filterTable, sizeof works->config.filterTable);
}

// The order is that of the listing, so filterFileIdx can index the returned vector directly.
std::vector<std::string> FilterFileList(Works* works) {
  ConfigState& c = works->config;
  std::lock_guard<std::mutex> lock(c.filterLock);
  std::vector<std::string> out;
  for (int i = 0; i < c.filterFileCount.load(); i++) out.push_back(c.filterFileNames[i].name);
  return out;
}

/*
 * Reads, changes and writes the band table of a memory bank, and reads the unit name. A load
 * builds a BandTableCopy from the bank's file, falls back to built-in values where the file gives
 * nothing usable, and puts the result into the shared record in one step under bandLock. A save
 * goes the other way, from a locked copy to text to file. Lookups and SaveToBank work on the live
 * table under the same lock. Setting core.bandRow to -1 after a load makes the supervisor apply
 * the band settings again.
 */
#include "config/Banks.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/BankFiles.h"
#include "config/LineScan.h"
#include "config/SaveFile.h"
#include "config/Setup.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"
#include "tuner/TuneMemory.h"
#include "tuner/WorkMode.h"

namespace {

struct DefaultBand {
  const char* name;
  int32_t fstart;
  int32_t fstop;
};

const DefaultBand DEFAULT_BANDS[BAND_ROWS] = {
    {"160m", 1800000, 2000000},  {"80m", 3500000, 4000000},   {"60m", 5330500, 5450000},   {"40m", 7000000, 7300000},
    {"30m", 10100000, 10150000}, {"20m", 14000000, 14350000}, {"17m", 18068000, 18168000}, {"15m", 21000000, 21450000},
    {"12m", 24890000, 24990000}, {"10m", 28000000, 29700000}, {"6m", 50000000, 54000000},
};

constexpr size_t BAND_LINE_MAX = 511;
constexpr const char* NAME_FILE = "/opt/set/name.txt";
constexpr size_t UNIT_NAME_MAX = 99;

// With edgesOnly the operating values already in t survive, so t must be filled before the call.
// The count becomes 11 either way.
void defaultRows(BandTableCopy& t, bool edgesOnly) {
  for (int i = 0; i < BAND_ROWS; i++) {
    BandRow& r = t.rows[i];
    snprintf(r.name, sizeof r.name, "%s", DEFAULT_BANDS[i].name);
    r.fstart = DEFAULT_BANDS[i].fstart;
    r.fstop = DEFAULT_BANDS[i].fstop;
    if (edgesOnly) continue;
    r.operate = 0;
    // Antennas are 1-based in a row; 0 stands for no antenna change, which is also what checkRow
    // puts in for a number above 3.
    r.antenna = 1;
    r.atuBypass = 1;
    r.attenuator = 0;
    r.drive = 0.0f;
  }
  t.count = BAND_ROWS;
}

// Only values the band logic can act on are kept: an antenna or an
// attenuator step that does not exist would index past its tables, and a
// drive no int can scale would make its conversion undefined.
void checkRow(BandRow& r, const std::string& file, int index) {
  if (r.antenna > 3) {
    logError("%s row %d: antenna %d out of range, no antenna change", file.c_str(), index, r.antenna);
    r.antenna = 0;
  }
  if (r.attenuator > 3) {
    logError("%s row %d: attenuator %d out of range, 0 used", file.c_str(), index, r.attenuator);
    r.attenuator = 0;
  }
  if (!std::isfinite(r.drive) || std::fabs(r.drive) > 1.0e6f) {
    logError("%s row %d: drive out of range, 0.0 used", file.c_str(), index);
    r.drive = 0.0f;
  }
}

// "name fstart fstop operate antenna atuBypass attenuator drive". The name
// is cut to 7 characters and the numbers are read from one character after
// it, so a longer name shifts them (and gives zero edges).
void parseRow(const std::string& line, BandRow& r) {
  size_t nameLen = 0;
  while (nameLen < line.size() && !isspace(static_cast<unsigned char>(line[nameLen]))) nameLen++;
  size_t kept = nameLen < BAND_NAME_SIZE - 1 ? nameLen : BAND_NAME_SIZE - 1;
  memset(r.name, 0, sizeof r.name);
  memcpy(r.name, line.data(), kept);
  // For "160m 1800000 ..." kept is 4 and the scan starts at index 5, on the first digit. A line
  // with nothing but a name is clamped to its end, so the scan gets an empty text and the edges
  // stay 0, which LoadTabConfig takes as a broken table.
  size_t from = kept + 1 < line.size() ? kept + 1 : line.size();
  LineScan scan(line.c_str() + from);
  uint32_t fstart = 0, fstop = 0;
  int operate = 0, antenna = 0, bypass = 0, attenuator = 0;
  float drive = 0.0f;
  scan.unsignedAuto(fstart);
  scan.unsignedAuto(fstop);
  scan.decimal(operate);
  scan.decimal(antenna);
  scan.decimal(bypass);
  scan.decimal(attenuator);
  scan.real(drive);
  r.fstart = static_cast<int32_t>(fstart);
  r.fstop = static_cast<int32_t>(fstop);
  r.operate = static_cast<uint8_t>(operate);
  // An antenna of -1 turns into 255 here, which checkRow then replaces by 0.
  r.antenna = static_cast<uint8_t>(antenna);
  r.atuBypass = static_cast<uint8_t>(bypass);
  r.attenuator = static_cast<uint8_t>(attenuator);
  r.drive = drive;
}

const char* interfaceLine(int mode) { return mode == 1 ? "!Zol\n" : mode == 2 ? "!817\n" : "!Gen\n"; }

// Both edges belong to the band. The comparison is done in 64 bits because mixing the signed edges
// with an unsigned frequency would turn a negative edge into a huge one.
bool holds(const BandRow& r, uint32_t freq) {
  int64_t f = freq;
  return r.fstart <= f && f <= r.fstop;
}

// The caller must hold bandLock. Where two rows overlap, the lower index wins.
int findLocked(const ConfigState& c, uint32_t freq) {
  int n = c.bandCount.load();
  for (int i = 0; i < n && i < BAND_ROWS; i++)
    if (holds(c.bandTable[i], freq)) return i;
  return -1;
}

}  // namespace

BandTableCopy GetBandTable(Works* works) {
  ConfigState& c = works->config;
  std::lock_guard<std::mutex> lock(c.bandLock);
  BandTableCopy t;
  memcpy(t.rows, c.bandTable, sizeof t.rows);
  t.count = c.bandCount.load();
  return t;
}

void PutBandTable(Works* works, const BandTableCopy& table) {
  ConfigState& c = works->config;
  std::lock_guard<std::mutex> lock(c.bandLock);
  // Only the count is clamped; the copy below takes all eleven rows, including those beyond the
  // count.
  int n = table.count < 0 ? 0 : table.count > BAND_ROWS ? BAND_ROWS : table.count;
  memcpy(c.bandTable, table.rows, sizeof c.bandTable);
  c.bandCount = n;
}

int FindBandRow(Works* works, uint32_t freq, BandRow* out) {
  ConfigState& c = works->config;
  std::lock_guard<std::mutex> lock(c.bandLock);
  int i = findLocked(c, freq);
  // The row is copied while the lock is still held, so out never mixes two banks.
  if (i >= 0 && out != nullptr) *out = c.bandTable[i];
  return i;
}

void InitTabAntenna(Works* works, int edgesOnly) {
  BandTableCopy t = GetBandTable(works);
  // Starting from the current table is what lets edgesOnly keep each row's antenna, bypass,
  // attenuator and drive.
  defaultRows(t, edgesOnly != 0);
  PutBandTable(works, t);
}

int LoadTabConfig(Works* works, int bank) {
  std::string name = AntennaFileName(bank);
  OpenResult how;
  FILE* f = openForReading(name.c_str(), &how);
  if (f == nullptr) {
    if (how != OpenResult::Missing)
      logError("can't read %s: %s; the default band table is used", name.c_str(),
               unreadableText(name.c_str(), how).c_str());
    InitTabAntenna(works, 0);
    works->core.bandRow = -1;
    return 1;
  }
  // Stays 1 unless an interface line says otherwise; the last recognised one wins and an unknown
  // one changes nothing.
  int mode = 1;
  // Rows the file does not fill get the default values, not those of the
  // bank loaded before.
  BandTableCopy t;
  defaultRows(t, false);
  t.count = 0;
  bool tooMany = false;
  std::string line;
  while (readBoundedLine(f, line, BAND_LINE_MAX)) {
    // A blank line (a hand-edited file's last line) holds no band: read as
    // a row, its zero edges would reset the whole table to the defaults.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '!') {
      if (line.compare(1, 3, "Gen") == 0) mode = 0;
      if (line.compare(1, 3, "Zol") == 0) mode = 1;
      if (line.compare(1, 3, "817") == 0) mode = 2;
      continue;
    }
    // Tested before parsing, so a twelfth band line ends the read without touching memory past the
    // rows. Comment and interface lines do not count.
    if (t.count >= BAND_ROWS) {
      tooMany = true;
      break;
    }
    parseRow(line, t.rows[t.count]);
    checkRow(t.rows[t.count], name, t.count);
    t.count++;
  }
  fclose(f);
  if (tooMany) logInfo("%s: rows beyond the %dth ignored", name.c_str(), BAND_ROWS);
  // One zero edge in any row resets the names and edges of the whole table and raises the count to
  // 11, while the operating values read so far stay. With three rows read, rows 3 to 10 then carry
  // the full defaults set above. A file without band lines skips this loop and leaves an empty
  // table, in which FindBandRow finds nothing.
  for (int i = 0; i < t.count; i++) {
    if (t.rows[i].fstart == 0 || t.rows[i].fstop == 0) {
      defaultRows(t, true);
      trace("Error Reinit antenna\n");
      break;
    }
  }
  PutBandTable(works, t);
  works->core.bandRow = -1;
  return mode;
}

std::string TabConfigText(Works* works) {
  BandTableCopy t = GetBandTable(works);
  std::string out = interfaceLine(works->trx.modeWorkIdx.load());
  for (int i = 0; i < t.count; i++) {
    const BandRow& r = t.rows[i];
    char line[160];
    // The drive is saved with one decimal, so 12.34 comes back as 12.3 at the next load. The field
    // order must match parseRow.
    snprintf(line, sizeof line, "%s %ld %ld %i %i %i %i %2.1f\n", r.name, static_cast<long>(r.fstart),
             static_cast<long>(r.fstop), r.operate, r.antenna, r.atuBypass, r.attenuator, static_cast<double>(r.drive));
    out += line;
  }
  return out;
}

int SaveTabConfig(Works* works, int bank) {
  std::string name = AntennaFileName(bank);
  return saveConfigFile(name.c_str(), TabConfigText(works), true);
}

void SaveToBank(Works* works, int bank, int antenna) {
  ConfigState& c = works->config;
  {
    // The lock has to end with this block: SaveTabConfig takes bandLock again through
    // GetBandTable, and a std::mutex locked twice by one thread would hang.
    std::lock_guard<std::mutex> lock(c.bandLock);
    int i = findLocked(c, works->core.frequency.load());
    // Outside every band no row changes, but the file is still written.
    if (i >= 0) {
      BandRow& r = c.bandTable[i];
      r.antenna = static_cast<uint8_t>(antenna + 1);
      r.atuBypass = works->tuner.tunerBypass.load();
      r.attenuator = works->amp.attenuator.load();
      // The row stores the opposite sense: bypass 1 gives operate 0, anything else gives 1.
      r.operate = works->amp.ampBypass.load() == 1 ? 0 : 1;
    }
  }
  SaveTabConfig(works, bank);
}

void SaveToBankDebug(Works* works, int bank, int attenuator) {
  BandTableCopy t = GetBandTable(works);
  for (int i = 0; i < t.count; i++) {
    BandRow& r = t.rows[i];
    r.antenna = 1;
    r.atuBypass = 1;
    if (attenuator > 3) {
      r.attenuator = 0;
      r.operate = 0;
    } else {
      r.attenuator = static_cast<uint8_t>(attenuator);
      r.operate = 1;
    }
  }
  // Must come before the save, which takes its rows from the shared table and not from t.
  PutBandTable(works, t);
  SaveTabConfig(works, bank);
  AmpState& amp = works->amp;
  // The live attenuator and antenna go to 0 whatever step the rows received. Their commands are
  // issued only on a change, the tuner bypass command each time.
  if (amp.attenuator.load() != 0) {
    amp.attenuator = 0;
    IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR, works);
  }
  if (amp.antenna.load() != 0) {
    amp.antenna = 0;
    IncPNTIn_CMDLinear(LIN_SELECT_ANTENNA, works);
  }
  IncPNTIn_CMDLinear(LIN_TUNE_BYPASS_ON, works);
  trace("---------------OK SAVE BANK DEBUG!!!\n");
}

void LoadAllBankTable(Works* works, int bank) {
  // Storing the mode also matters for later saves, since TabConfigText derives the interface line
  // from it.
  works->trx.modeWorkIdx = LoadTabConfig(works, bank);
  for (int antenna = 0; antenna < TUNE_MEM_ANTENNAS; antenna++) LoadTabAtu(works, bank, antenna);
  SetModeWorkIDX(works);
}

void LoadNameVELMAR(Works* works) {
  std::string text;
  std::string name;
  OpenResult how;
  // The name is the file's last line, so the file is read whole.
  if (readWholeFile(NAME_FILE, text, SETTINGS_FILE_MAX, &how) != 0 && how != OpenResult::Missing)
    logError("can't read %s: %s; no unit name", NAME_FILE, unreadableText(NAME_FILE, how).c_str());
  if (how == OpenResult::Opened && !text.empty()) {
    // The last line; a file that ends with its line end has it before that.
    // The line end itself is dropped: the panel's fonts have no glyph for
    // it and would draw the missing-glyph box after the name.
    size_t end = text.size();
    if (text[end - 1] == '\n') end--;
    // For "A\nB\n" end is 3, the search finds index 1 and the name is "B". A file holding only a
    // line end gives end 0, where end - 1 would wrap around, hence the test.
    size_t nl = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    size_t begin = nl == std::string::npos ? 0 : nl + 1;
    name = text.substr(begin, end - begin);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (name.size() > UNIT_NAME_MAX) name.resize(UNIT_NAME_MAX);
  }
  // Set on every path, so a missing or unreadable file clears the name.
  works->sys.unitName.set(name);
  trace("************ NOME: %s\n", logEscape(name).c_str());
}

void ChangeBanco(Works* works) {
  int next = works->config.numBanco.load() + 1;
  // With maxBank 4, bank 3 is followed by 0; with maxBank 0 or 1 the bank stays 0.
  if (next >= works->config.maxBank.load()) next = 0;
  // writeSetup receives only the record, so the new number has to be in it first.
  works->config.numBanco = next;
  writeSetup(works);
  LoadAllBankTable(works, next);
  // LoadTabConfig reset this before the tune memories and the work mode were loaded; the second
  // reset makes the supervisor apply the band with all of them in place.
  works->core.bandRow = -1;
}

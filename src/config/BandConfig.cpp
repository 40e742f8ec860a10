#include "config/BandConfig.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "config/SaveFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

// "%i": optional sign, 0x hexadecimal, leading 0 octal; values beyond 32
// bits are refused. False when no number is there.
bool parseInt(const char* s, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s, &end, 0);
  if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Reads the fields of one config.txt line in order, like scanf: the first
// one that is not there ends the line, and the rest stay 0.
class Fields {
 public:
  explicit Fields(const char* s) : p_(s) {}
  bool unsignedAuto(uint32_t* out) {
    if (!ok_) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(p_, &end, 0);
    return take(end, errno != ERANGE && v <= UINT32_MAX, [&] { *out = static_cast<uint32_t>(v); });
  }
  bool real(float* out) {
    if (!ok_) return false;
    char* end = nullptr;
    float v = strtof(p_, &end);
    // "nan", "inf" and overflows are no calibration value.
    return take(end, std::isfinite(v), [&] { *out = v; });
  }
  bool decimal(int32_t* out) {
    if (!ok_) return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(p_, &end, 10);
    return take(end, errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX, [&] { *out = static_cast<int32_t>(v); });
  }
  int taken() const { return taken_; }

 private:
  template <typename Store>
  bool take(char* end, bool inRange, Store store) {
    if (end == p_ || !inRange) {
      ok_ = false;
      return false;
    }
    store();
    p_ = end;
    taken_++;
    return true;
  }
  const char* p_;
  bool ok_ = true;
  int taken_ = 0;
};

// a / (offset + b)^2. Where the divisor is 0 there is no coefficient: the
// row holds NaN (logged), which keeps that threshold's default (a
// coefficient of 0 would raise it to the maximum: that protection off)
// and reads the meter as 0, as before.
float coefficient(float a, int32_t offset, float b, uint32_t fstart, const char* meter) {
  float d = static_cast<float>(offset) + b;
  if (d == 0.0f) {
    logError("%s: row at %u Hz: the %s offset + b is 0, no coefficient: its default threshold is kept", CONFIG_PATH,
             fstart, meter);
    return std::numeric_limits<float>::quiet_NaN();
  }
  return a / (d * d);
}

// The fields of a full config.txt line.
constexpr int CONFIG_FIELDS = 24;

// One row from a line (not a comment). A line without fields is a row of
// zeros. *fields: how many fields were read.
ConfigRow parseRow(Works* works, const std::string& line, int* fields) {
  ConfigRow row{};
  float aF = 0, bF = 0, aR = 0, bR = 0, aI = 0, bI = 0;
  Fields f(line.c_str());
  f.unsignedAuto(&row.fstart);
  f.unsignedAuto(&row.fstop);
  for (float* v : {&aF, &bF, &aR, &bR, &aI, &bI, &row.k5, &row.pwin, &row.corrente, &row.refl, &row.fwd}) f.real(v);
  for (int i = 0; i < 5; i++) {
    f.decimal(&row.x[i]);
    f.decimal(&row.y[i]);
  }
  f.decimal(&row.z);
  *fields = f.taken();
  if (f.taken() > 0) {
    row.kF = coefficient(aF, works->amp.kostForw.load(), bF, row.fstart, "forward");
    row.kR = coefficient(aR, works->amp.kostRefl.load(), bR, row.fstart, "reflected");
    row.kI = coefficient(aI, works->amp.kostPwrIn.load(), bI, row.fstart, "input");
  }
  trace(
      "->%u,%u,%02.07f,%02.07f,%02.07f,%02.07f (%02.02f,%02.02f) Soglie: PWIN %02.01f, Corrente: %02.01f, REFL: "
      "%02.01f, FWD: %02.01f\n",
      row.fstart, row.fstop, static_cast<double>(row.kF), static_cast<double>(row.kR), static_cast<double>(row.kI),
      static_cast<double>(row.k5), static_cast<double>(aI), static_cast<double>(bI), static_cast<double>(row.pwin),
      static_cast<double>(row.corrente), static_cast<double>(row.refl), static_cast<double>(row.fwd));
  return row;
}

bool isComment(const std::string& line) { return !line.empty() && line[0] == ';'; }

}  // namespace

namespace {

void defaultOffsets(AmpState& amp) {
  amp.kostPwrIn = 150;
  amp.kostForw = 140;
  amp.kostRefl = 100;
}

}  // namespace

void LoadConfigOffsetFile(Works* works) {
  AmpState& amp = works->amp;
  OpenResult how;
  FILE* f = openForReading(CONFIG_OFFSET_PATH, &how);
  if (how == OpenResult::Missing) {
    defaultOffsets(amp);
    writeConfigOffset(works);
    return;
  }
  if (f == nullptr) {
    // There but unreadable: the calibration must not be overwritten.
    logError("can't read %s: %s; offsets 150, 140, 100 used, the file is left alone", CONFIG_OFFSET_PATH,
             unreadableText(CONFIG_OFFSET_PATH, how).c_str());
    defaultOffsets(amp);
    return;
  }
  // A key missing from the file leaves its offset at 0.
  amp.kostPwrIn = 0;
  amp.kostForw = 0;
  amp.kostRefl = 0;
  struct {
    const char* prefix;
    ai32& value;
    const char* traceText;
  } keys[] = {{"KostPWRIN: ", amp.kostPwrIn, "************ KostPWRIN: %i\n"},
              {"KostFORW: ", amp.kostForw, "************ KostFORW: %i\n"},
              {"KostREFL: ", amp.kostRefl, "************ KostREFL: %i\n"}};
  int usable = 0;
  std::string line;
  while (readBoundedLine(f, line, 99)) {
    for (auto& k : keys) {
      size_t n = strlen(k.prefix);
      if (line.compare(0, n, k.prefix) != 0) continue;
      int32_t v = 0;
      if (parseInt(line.c_str() + n, &v))
        usable++;
      else
        logError("config_offset.txt: no number in \"%s\"", logEscape(line).c_str());
      k.value = v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      trace(k.traceText, v);
#pragma GCC diagnostic pop
    }
  }
  bool readError = ferror(f) != 0;
  int readErrno = errno;
  fclose(f);
  if (readError) {
    logError("can't read %s: %s; offsets 150, 140, 100 used, the file is left alone", CONFIG_OFFSET_PATH,
             strerror(readErrno));
    defaultOffsets(amp);
  } else if (usable == 0) {
    // Read as the file says: every key missing leaves its offset at 0.
    logError("%s holds no offset: 0, 0, 0 used, the file is left alone", CONFIG_OFFSET_PATH);
  }
}

int writeConfigOffset(Works* works) {
  char text[128];
  snprintf(text, sizeof text, "KostPWRIN: %i\nKostFORW: %i\nKostREFL: %i\n", works->amp.kostPwrIn.load(),
           works->amp.kostForw.load(), works->amp.kostRefl.load());
  return saveConfigFile(CONFIG_OFFSET_PATH, text);
}

void ReadConfigFile(Works* works) {
  ConfigState& config = works->config;
  config.configCount = 0;
  OpenResult how;
  FILE* f = openForReading(CONFIG_PATH, &how, CONFIG_FILE_MAX);
  if (f == nullptr) {
    int e = errno;
    trace("Config File not FOUND!!");
    if (how == OpenResult::Missing)
      logError("can't open %s", CONFIG_PATH);
    else
      logError("can't read %s: %s; no calibration rows", CONFIG_PATH, unreadableText(CONFIG_PATH, how, e).c_str());
    return;
  }
  // Lines of more than 255 characters are skipped whole, in both passes.
  std::string line;
  int rows = 0;
  while (readBoundedLine(f, line, 255))
    if (!isComment(line)) rows++;
  trace("N row Config File %d \n", rows);
  if (rows > CONFIG_MAX_ROWS) {
    logError("%s: %d rows, only the first %d read", CONFIG_PATH, rows, CONFIG_MAX_ROWS);
    rows = CONFIG_MAX_ROWS;
  }
  config.configRowStore.assign(static_cast<size_t>(rows), ConfigRow{});
  rewind(f);
  int n = 0;
  // Lines that are no row are read as the format says (zeros for what is
  // not there), but said: a garbage file would otherwise pass unnoticed.
  int noRow = 0, partial = 0;
  std::string firstNoRowText;
  while (n < rows && readBoundedLine(f, line, 255)) {
    if (isComment(line)) continue;
    int fields = 0;
    config.configRowStore[static_cast<size_t>(n++)] = parseRow(works, line, &fields);
    bool blank = line.find_first_not_of(" \t") == std::string::npos;
    if (fields == 0 && !blank && noRow++ == 0) firstNoRowText = line;
    if (fields > 0 && fields < CONFIG_FIELDS) partial++;
  }
  fclose(f);
  if (noRow > 0)
    logError("%s: %d lines hold no row (the first: \"%s\"), read as rows of zeros", CONFIG_PATH, noRow,
             logEscape(firstNoRowText).c_str());
  if (partial > 0)
    logInfo("%s: %d rows have fewer than %d fields, the missing ones read as 0", CONFIG_PATH, partial, CONFIG_FIELDS);
  config.configRows = config.configRowStore.data();
  config.configCount = n;
}

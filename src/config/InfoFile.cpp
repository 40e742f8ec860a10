#include "config/InfoFile.h"

#include <cctype>
#include <cstdio>

#include "config/SaveFile.h"
#include "state/Works.h"

namespace {

// A text of a memory page: up to its first NUL, printable characters only
// (the page is the controller's, not ours), trailing blanks dropped.
std::string pageText(const uint8_t* page, int at, int len) {
  std::string s;
  for (int i = at; i < at + len && page[i] != 0; i++) s.push_back(isprint(page[i]) ? static_cast<char>(page[i]) : '?');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string InfoFileText(Works* works) {
  AmpState& amp = works->amp;
  std::string serial, company, hw;
  {
    std::lock_guard<std::mutex> lock(amp.identityLock);
    serial = pageText(amp.eePage0, EE_SERIAL_AT, EE_SERIAL_LEN);
    company = pageText(amp.eePage0, EE_COMPANY_AT, EE_COMPANY_LEN);
    hw = pageText(amp.eePage1, EE_HWVER_AT, EE_HWVER_LEN);
  }
  uint8_t config = amp.eeConfigByte.load(), model = amp.ampModel.load();
  const char* type = config == '0' ? "EU" : config == '1' ? "USA" : "";
  const char* power = model == '0' ? "60W" : model == '1' ? "120W" : "";
  std::string fw = amp.microVersion.str();
  char text[512];
  snprintf(text, sizeof text,
           "SW ver. %s\nFW ver. %s\nHW ver. %s\nSerial Number: %s \nCompany: %s\nTYPE: %s\nMAXPOWER: %s\n", SW_VERSION,
           fw.c_str(), hw.c_str(), serial.c_str(), company.c_str(), type, power);
  return text;
}

int WrInfoFile(Works* works) {
  // Replaced whole, so a reader never sees the file missing or half written.
  return saveConfigFile(INFO_PATH, InfoFileText(works), true);
}

// The outputs of the status command (my_rumo) and of the update scripts.
// The update state is 0, 1 or 2, and 0 without a connection; the
// connection text is at most 31 characters without a tab; success needs an
// "ALLOK" line and an error line never reads as success; the code fits the
// verdict's byte and the message the script's line.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzRoot.h"
#include "system/Network.h"
#include "system/Update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  RumoReading r = readRumo(lines, "01.026", "001.000");
  fuzz::check(r.updateState >= 0 && r.updateState <= 2, "the update state is 0, 1 or 2");
  fuzz::check(r.connected || r.updateState == 0, "no update is offered without a connection");
  fuzz::check(r.lanText.size() <= 31 && r.lanText.find('\t') == std::string::npos,
              "the connection text is bounded and holds no tab");

  UpdateVerdict v = readUpdateVerdict(text);
  fuzz::check(v.result >= -128 && v.result <= 127, "the verdict fits its byte");
  fuzz::check(v.result != 0 || (!v.error && text.find("ALLOK") != std::string_view::npos),
              "success only with an ALLOK line");
  fuzz::check(v.message.size() <= 127, "the message is one script line");
  return 0;
}

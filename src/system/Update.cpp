#include "system/Update.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/SaveFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "state/Works.h"

namespace {

// The scripts print lines of at most this many characters.
constexpr size_t SCRIPT_LINE_MAX = 127;
constexpr size_t SCRIPT_OUTPUT_MAX = 1024 * 1024;

// The error code from the 11th character on; 0 when there is no number.
long errorCode(std::string_view line) {
  if (line.size() <= 10) return 0;
  std::string digits(line.substr(10, 16));
  char* end = nullptr;
  long v = std::strtol(digits.c_str(), &end, 10);
  return end == digits.c_str() ? 0 : v;
}

int runUpdate(Works* works, const char* script) {
  SysState& sys = works->sys;
  sys.updateMessage.set("0");
  std::string output;
  if (readCommandOutput(shellWord(sysPath(script)).c_str(), output, SCRIPT_OUTPUT_MAX) == -1) {
    // The system image is broken without its scripts; the service unit
    // restarts the program.
    logError("%s cannot be started: ending", script);
    std::exit(1);
  }
  UpdateVerdict v = readUpdateVerdict(output);
  if (v.error) sys.updateMessage.set(v.message);
  return v.result;
}

// Removes a marker as "rm -f" would (a missing one is no failure), without
// a shell: the root's commands need no rm.
int removeMarker(const char* path) {
  if (removeFile(path) == 0 || errno == ENOENT) return 0;
  return -1;
}

// The failure texts name /opt/set for the root file system too, as the
// station's logs always have.
const char* const RW_FAILURE = "can't mount rw /opt/set/ error %d";
const char* const RO_FAILURE = "can't mount ro /opt/set/ error %d";
const char* const DELETE_FAILURE = "can't delete /opt/good error %d";

void deleteFailed() {
  int e = errno;
  logError(DELETE_FAILURE, e);
  trace(DELETE_FAILURE, e);
  trace("\n");
}

}  // namespace

UpdateVerdict readUpdateVerdict(std::string_view output) {
  UpdateVerdict v;
  std::string_view previous;
  size_t at = 0;
  while (at < output.size()) {
    size_t nl = output.find('\n', at);
    size_t next = nl == std::string_view::npos ? output.size() : nl + 1;
    // The line as the script printed it, its end included.
    std::string_view line = output.substr(at, next - at);
    at = next;
    if (line.substr(0, 5) == "ALLOK") {
      v.result = 0;
      v.error = false;
      v.message.clear();
      break;
    }
    if (line.substr(0, 5) == "RUMOE") {
      v.error = true;
      v.message = std::string(previous.substr(0, SCRIPT_LINE_MAX));
      long code = errorCode(line);
      // An error line must never read as success: without a usable code
      // (none, 0, or beyond the verdict's byte) it is the unknown error -1.
      v.result = (code == 0 || code < SCHAR_MIN || code > SCHAR_MAX) ? -1 : static_cast<int>(code);
    }
    previous = line;
  }
  return v;
}

int ReadSystemGetpack(Works* works) { return runUpdate(works, "/opt/Velmar/getpack.sh"); }
int ReadSystemGetpack2(Works* works) { return runUpdate(works, "/opt/Velmar/getpack2.sh"); }

void DeleteLastGoodLink() {
  int status = 0;
  if (linkExists("/opt/good")) {
    trace("**** DELETE /OPT/GOOD EXIST !!\n");
    std::string mount = shellWord(sysPath("/bin/mount"));
    std::string rw = mount + " -o remount defaults,rw /";
    std::string ro = mount + " -o remount defaults,ro /";
    const RemountRule rootFs = {rw.c_str(), RW_FAILURE, ro.c_str(), RO_FAILURE};
    status = withWritable(
        rootFs,
        []() {
          if (removeMarker("/opt/good") != 0) {
            deleteFailed();
            return -1;
          }
          sleepMs(10);
          return 0;
        },
        true);
    if (status != 0) return;
  }
  status = withWritable(
      CONFIG_DIR_REMOUNT,
      []() {
        if (removeMarker("/opt/set/good") != 0) deleteFailed();
        return 0;
      },
      true);
  if (status != 0) return;
  trace("END AGG FW %i..\n", status);
}

void RemoteConnection() {
  trace("launching ssh\n");
  logInfo("launching ssh");
  DeleteLastGoodLink();
  sleepMs(1000);
  runShell(shellWord(sysPath("/opt/sshshell")));
  logInfo("launched ssh");
  trace("launched screenshot\n");
}

void AggFWThread(Works* works) {
  for (int i = 0; i < 30 && works->core.running.load() != 0; i++) sleepMs(1000);
  if (works->core.running.load() == 0) return;
  DeleteLastGoodLink();
}

#include "trx/Cat.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "platform/Usb.h"
#include "remote/Frames.h"
#include "remote/RemoteKeying.h"
#include "state/ErrorCodes.h"
#include "state/Works.h"
#include "trx/CatAnswer.h"

namespace {

// 1 once the relay has its port.
std::atomic<int> status_cat{0};

constexpr int ANSWER_BYTES = 5;

// The lock covers the copy, and strnlen stops at the array's end, so a name that fills it without
// a final zero is still read within bounds.
std::string catPort(Works* works) {
  std::lock_guard<std::mutex> lock(works->setup->textLock);
  return std::string(works->setup->CatPort, strnlen(works->setup->CatPort, sizeof works->setup->CatPort));
}

bool relayOn(Works* works) { return works->setup->EnableCAT.load() == '1' && works->core.running.load() != 0; }

// Opens one candidate, asks who it is; the open port when it is the
// transceiver, -1 otherwise (closed again).
int probe(const std::string& path) {
  const char* p = path.c_str();
  int fd = serialOpen(p, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    logInfo("Cannot open %s, error %d -%s", p, e, strerror(e));
    return -1;
  }
  logInfo("Opened  %s", p);
  trace("Opened %s---------------------------------------------\n", p);
  SerialSettings s;
  s.iflag = IGNPAR;
  s.cflag = CS8 | CREAD | CLOCAL;
  s.vmin = 1;
  s.speed = B115200;
  if (serialApply(fd, s) != 0) {
    int e = errno;
    logInfo("Cannot set %s, error %d -%s", p, e, strerror(e));
    serialClose(fd);
    return -1;
  }
  logInfo("Set %s", p);
  trace("set %s---------------------------------------------\n", p);
  logInfo("Send \"DT;\" %s", p);
  serialWriteAll(fd, "DT;", 3);
  logInfo("Sent \"DT;\" %s", p);
  trace("sent %s---------------------------------------------\n", p);
  // Each read now returns after at most a second.
  serialSetReadTimeout(fd, 0, 10);
  // The spare zero byte keeps the text terminated after every byte, for the log lines and the
  // comparison.
  char answer[ANSWER_BYTES + 1] = {};
  int got = 0;
  while (got < ANSWER_BYTES) {
    ssize_t n = serialRead(fd, answer + got, 1);
    // Silence or an error ends the wait, so a port that sends nothing costs about a second. Only
    // five bytes are taken; what follows DT001 stays unread for the relay.
    if (n <= 0) break;
    got++;
    logInfo("Received %d \"%s\" %s", got, answer, p);
  }
  logInfo("Received \"%s\" %s", answer, p);
  if (strncmp(answer, "DT001", 5) != 0) {
    serialClose(fd);
    logInfo("Cannot connect ZOL using %s", p);
    return -1;
  }
  trace("received DT001; %s---------------------------------------------\n", p);
  return fd;
}

}  // namespace

int VerifyCAT(Works* works) {
  // A port a previous search left open is not kept twice.
  int old = works->trx.catFD.exchange(-1);
  if (old >= 0) serialClose(old);
  trace("CAT serial search...\n");
  std::vector<std::string> names, ports;
  listDirectory("/dev", names);
  for (const std::string& n : names)
    if (n.rfind("ttyUSB", 0) == 0) ports.push_back("/dev/" + n);
  if (ports.empty()) {
    trace("No CAT serial port found\n");
    return -1;
  }
  int found = -1;
  std::string foundPath;
  // The index is unsigned, so it is tested before it is lowered: three ports are probed as 2, 1,
  // 0.
  for (size_t i = ports.size(); i-- > 0;) {
    if (i + 1 < ports.size()) sleepMs(2);
    found = probe(ports[i]);
    if (found >= 0) {
      foundPath = ports[i];
      break;
    }
  }
  // The configured name serves the failure texts alone; the search goes by the answers.
  std::string name = catPort(works);
  if (found < 0) {
    logError("Unable to open device %s", name.c_str());
    trace("CAT: Unable to open device %s\n", name.c_str());
    return -1;
  }
  works->trx.catFD = found;
  trace("CAT serial found:  %s---------------------------------------------\n", foundPath.c_str());
  return 0;
}

void ExitCAT(Works* works) {
  // Either thread may get here first; only one closes the port.
  int fd = works->trx.catFD.exchange(-1);
  if (fd >= 0) serialClose(fd);
  status_cat = 0;
  works->remote.remoteRestart = 1;
  // Clearing the switch makes relayOn false, which also ends the loop in Cat when another thread
  // called this.
  works->setup->EnableCAT = '0';
  AddErrore(works, ERR_REMOTE_CAT);
}

void Cat(Works* works) {
  status_cat = 0;
  sleepMs(3000);
  std::string name = catPort(works);
  if (!relayOn(works)) return;
  if (VerifyCAT(works) != 0) {
    logError("Unable to open device %s", name.c_str());
    trace("CAT: Unable to open device %s\n", name.c_str());
    ExitCAT(works);
    return;
  }
  logInfo("OK works->catFD=%d (%s)", works->trx.catFD.load(), name.c_str());
  status_cat = 1;

  CatAnswerCutter cutter;
  bool failed = false;
  while (!failed && relayOn(works)) {
    int fd = works->trx.catFD.load();
    int pending = fd >= 0 ? serialPending(fd) : -1;
    if (pending == 0) {
      sleepMs(5);
      continue;
    }
    char c = 0;
    if (pending < 0 || serialRead(fd, &c, 1) != 1) {
      failed = true;
      break;
    }
    if (cutter.feed(c)) sendWebSockCatFrame(works, cutter.text(), cutter.length());
  }
  if (works->core.running.load() == 0) {
    // Shutdown: the port goes, the remote settings stay as they are. A
    // transmission the remote client keyed here is released first.
    releaseRemoteKeying(works, "station shutdown");
    int fd = works->trx.catFD.exchange(-1);
    if (fd >= 0) serialClose(fd);
    return;
  }
  ExitCAT(works);
}

int VerifyAudioZOL(Works*) {
  std::string out;
  if (readCommandOutput("lsusb|grep 0d8c:01af |wc -l", out) == -1) return 0;
  return atoi(out.c_str());
}

int Get_AudioZOL(Works*) {
  std::vector<std::string> lines;
  int status = readCommandLines("lsusb | grep 0d8c", lines);
  if (status == -1) {
    trace(lines.empty() ? "Error opening pipe.\n" : " Error!\n");
    return 0;
  }
  for (const std::string& l : lines) trace("----------------- %s\n", l.c_str());
  return static_cast<int>(lines.size());
}

int Find_Remote_Settings(Works* works) {
  std::vector<UsbDeviceId> devices;
  if (usbListDevices(devices) != 0) return 1;
  TrxState& trx = works->trx;
  bool present = false;
  for (const UsbDeviceId& d : devices)
    if (d.vendor == trx.usbVendor.load() && d.product == trx.usbTransceiver.load()) present = true;
  if (!present) return 1;
  if (VerifyCAT(works) != 0) {
    trace("---CAT: Unable to open device %s\n", catPort(works).c_str());
    return 2;
  }
  // Any nonzero count passes. The port found above stays open in catFD, also when the result is 3.
  return VerifyAudioZOL(works) != 0 ? 0 : 3;
}

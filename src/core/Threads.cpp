#include "core/Threads.h"

#include <mutex>


#include "alarms/ErrorList.h"
#include "amp/Linear.h"
#include "config/Setup.h"
#include "core/Supervisor.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Sched.h"
#include "platform/Threads.h"
#include "remote/Audio.h"
#include "remote/Wsocket.h"
#include "state/Works.h"
#include "system/Keyb.h"
#include "system/Network.h"
#include "system/Update.h"
#include "trx/Cat.h"
#include "trx/CatSerial.h"
#include "trx/Serial.h"
#include "trx/ZolRead.h"
#include "ui/Gpio.h"

std::thread thrGPIO, thrTime, thrLin, thrSer, thrCat, thrCatSer, thrWsock, thrScrivi, thrLeggi, thrFFT, thrKey, thAggFw,
    thInit;
std::thread::id thDebug;

namespace {

bool on(const achar& flag) { return flag.load() == '1'; }

bool start(std::thread& handle, ThreadEntry entry, Works* works, const char* name) {
  int rc = startThread(handle, entry, works, name);
  if (rc != 0) {
    logError("%s: thread not created, error %d", name, rc);
    return false;
  }
  return true;
}

// The real-time threads: a failure only logs; the thread runs on with
// default scheduling.
void realtime(std::thread& handle, int priority, const char* failure) {
  int err = 0, errnoValue = 0;
  switch (requestRealtime(handle, priority, err, errnoValue)) {
    case RtResult::Applied:
      break;
    case RtResult::Failed:
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      logError(failure, err, errnoValue);
#pragma GCC diagnostic pop
      break;
    case RtResult::Skipped:
      logInfo("SCHED_RR %d not requested on the bench", priority);
      break;
  }
}

}  // namespace

void StartThreadGPIO(Works* works) {
  if (on(works->setup->EnableGPIO)) start(thrGPIO, GPIO, works, "GPIO");
}

namespace {
// The link's handle is replaced by the operator's Retry on the front
// panel's thread and joined by shutdown on main's: one at a time.
std::mutex g_linHandleLock;
}  // namespace

void StartThreadLinear(Works* works) {
  if (!on(works->setup->EnableLinear)) return;
  std::lock_guard<std::mutex> lock(g_linHandleLock);
  // Once shutdown has begun no link starts: nobody would join it.
  if (works->core.running.load() == 0) return;
  // The operator's Retry may come while the first link still cycles
  // through its time-outs: that thread is told to stop, closes the port
  // and ends, and is joined before the new one opens it.
  works->amp.linStop = 1;
  if (thrLin.joinable()) thrLin.join();
  works->amp.linStop = 0;
  start(thrLin, Linear, works, "Linear");
}

bool JoinThreadLinear() {
  std::lock_guard<std::mutex> lock(g_linHandleLock);
  if (!thrLin.joinable()) return false;
  thrLin.join();
  return true;
}

void StartThreadSoket(Works* works) {
  if (!on(works->setup->WebSocket)) return;
  trace(">>>>>>>>>> SOCKET SERVER start\n");
  // Watched from here on: a server that never gets going, or ends, stops
  // the watchdog's pings like a stuck one.
  works->remote.wsockWatched = 1;
  if (start(thrWsock, Wsocket, works, "Wsocket"))
    realtime(thrWsock, 99, "pthread_setschedparam pthread 6 failed Error %d errno %d");
}

void StartThreadZOL(Works* works) {
  if (!on(works->setup->serialLinkEnable)) return;
  trace("ZOLread start\n");
  works->trx.serGeneration++;
  // The run still waiting on the line ends now, not at its time-out.
  SerialLinkWake();
  if (start(thrSer, Serial, works, "Serial"))
    realtime(thrSer, 50, "pthread_setschedparam pthread 8 failed Error %d errno %d");
}

void StartThreadAudioWrite(Works* works) {
  if (!on(works->setup->EnableWrite)) return;
  trace("Th_scrivi start\n");
  if (start(thrScrivi, th_scrivi, works, "th_scrivi"))
    realtime(thrScrivi, 50, "pthread_setschedparam pthread 5 failed Error %d errno %d");
}

void StartThreadAudioRead(Works* works) {
  if (!on(works->setup->EnableRead)) return;
  trace("Th_leggi start\n");
  if (start(thrLeggi, th_leggi, works, "th_leggi"))
    realtime(thrLeggi, 40, "pthread_setschedparam pthread 4 failed Error %d errno %d");
}

void StartThreadCAT(Works* works) {
  if (!on(works->setup->EnableCAT)) return;
  trace("Cat start\n");
  start(thrCat, Cat, works, "Cat");
}

void StartZolReadFFT(Works* works) {
  if (on(works->setup->EnableFFT)) start(thrFFT, ZOLRead, works, "ZOLRead");
}

void StartThreadCATserial(Works* works) {
  if (!on(works->setup->catSerialEnable)) return;
  works->trx.catSerGeneration++;
  start(thrCatSer, CatSerial, works, "CatSerial");
}

void StartThreadKeyb(Works* works) {
  if (on(works->setup->EnableKeyb)) start(thrKey, keyb, works, "keyb");
}

void StartThreadTime(Works* works) {
  if (on(works->setup->EnableTime)) start(thrTime, timer, works, "timer");
}

void LANInfoThread(Works* works) {
  works->sys.lanBusy = 1;
  ReadLANconnection(works);
  works->sys.lanCheckTime = wallTime();
  works->sys.lanBusy = 0;
}

void StartThreadLANinfo(Works* works) {
  // Marked busy here too, so that the supervisor cannot start a second
  // reading before the first has begun.
  works->sys.lanBusy = 1;
  int rc = startDetached(LANInfoThread, works, "LANInfo", &thDebug);
  if (rc != 0) {
    works->sys.lanBusy = 0;
    logError("LANInfo: thread not created, error %d", rc);
  }
}

void StartThreadAggFw(Works* works) { start(thAggFw, AggFWThread, works, "AggFW"); }

void StartThreadCommRemote(Works* works) {
  Orsasetup* s = works->setup;
  works->remote.remoteRestart = 0;
  struct {
    achar& flag;
    void (*starter)(Works*);
  } remote[] = {{s->EnableWrite, StartThreadAudioWrite},
                {s->EnableRead, StartThreadAudioRead},
                {s->EnableCAT, StartThreadCAT},
                {s->EnableFFT, StartZolReadFFT}};
  for (auto& r : remote) {
    if (r.flag.load() != '0') continue;
    r.flag = '1';
    r.starter(works);
  }
  writeSetup(works);
}

void ExitThreadRemote(Works* works) {
  Orsasetup* s = works->setup;
  s->EnableWrite = '0';
  s->EnableRead = '0';
  s->EnableCAT = '0';
  s->EnableFFT = '0';
  sleepMs(500);
  for (int code : {9, 10, 5, 20}) DeleteErrore(works, code);
  writeSetup(works);
  trace(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n");
}

void InstallStarters(Works* works) {
  ThreadStarters& t = works->starters;
  t.StartThreadLinear = StartThreadLinear;
  t.StartThreadSoket = StartThreadSoket;
  t.StartThreadZOL = StartThreadZOL;
  t.StartThreadAudioWrite = StartThreadAudioWrite;
  t.StartThreadAudioRead = StartThreadAudioRead;
  t.StartThreadCAT = StartThreadCAT;
  t.StartZolReadFFT = StartZolReadFFT;
  t.StartThreadCATserial = StartThreadCATserial;
  t.StartThreadLANinfo = StartThreadLANinfo;
  t.StartThreadCommRemote = StartThreadCommRemote;
  t.ExitThreadRemote = ExitThreadRemote;
}

void JoinRemainingThreads(Works* works) {
  for (std::thread* t : {&thrKey, &thrFFT, &thrLeggi, &thrScrivi, &thrWsock, &thrCat, &thrCatSer, &thrSer}) {
    if (t->joinable()) t->join();
  }
  JoinThreadLinear();
  for (std::thread* t : {&thrTime, &thrGPIO, &thInit, &thAggFw}) {
    if (t->joinable()) t->join();
  }
  // A detached network reading still running would outlive the record.
  uint64_t deadline = monoMs() + 5000;
  while (works->sys.lanBusy.load() && monoMs() < deadline) sleepMsUninterrupted(1);
}

// Thread handles of every thread kind and their starters. Each starter
// checks its own enable setting, starts the thread into its handle and,
// for the four real-time threads, asks for SCHED_RR.
#pragma once

#include <thread>

struct Works;

extern std::thread thrGPIO, thrTime, thrLin, thrSer, thrCat, thrCatSer, thrWsock, thrScrivi, thrLeggi, thrFFT, thrKey,
    thAggFw, thInit;
// The network-information thread is detached; its last identifier.
extern std::thread::id thDebug;

void StartThreadGPIO(Works* works);
// Also the operator's Retry on the device-error prompt. Starts nothing once
// `running` is cleared. The handle is guarded: use JoinThreadLinear.
void StartThreadLinear(Works* works);
// Joins the link thread under its handle's guard; true when there was one.
bool JoinThreadLinear();
void StartThreadSoket(Works* works);
void StartThreadZOL(Works* works);
void StartThreadAudioWrite(Works* works);
void StartThreadAudioRead(Works* works);
void StartThreadCAT(Works* works);
void StartZolReadFFT(Works* works);
void StartThreadCATserial(Works* works);
void StartThreadKeyb(Works* works);
void StartThreadTime(Works* works);
void StartThreadLANinfo(Works* works);
void StartThreadAggFw(Works* works);

// Remote side on: every remote setting that is off is switched on and its
// thread started; the settings are saved.
void StartThreadCommRemote(Works* works);
// Remote side off: the four settings go off (the threads end), the remote
// errors are cleared, the settings are saved.
void ExitThreadRemote(Works* works);

// The one-shot network-information thread.
void LANInfoThread(Works* works);

// Puts the starters into works->starters.
void InstallStarters(Works* works);

// Joins every handle still holding a thread (those the shutdown order
// skipped because their setting was off), and waits for a running
// network-information reading to end.
void JoinRemainingThreads(Works* works);

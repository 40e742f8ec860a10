// Real-time scheduling of a thread. Requested on the board only: on the
// bench a runaway SCHED_RR thread would stall the development machine.
#pragma once

#include <thread>

enum class RtResult { Applied, Failed, Skipped };

// Asks for SCHED_RR at `priority`. On failure `err` holds the returned
// error and `errnoOut` errno, for the starter's message.
RtResult requestRealtime(std::thread& th, int priority, int& err, int& errnoOut);

// The calling thread under the ordinary policy, whatever it inherited from
// its starter: for a thread that works for strangers on the network, so
// that it never outranks the station's own. 0, or the error.
int requestOrdinaryForThisThread();

/*
 * Sets thread scheduling policies through pthreads, handing failures back to the caller as error
 * numbers.
 */
#include "platform/Sched.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>

#include "platform/Paths.h"

RtResult requestRealtime(std::thread& th, int priority, int& err, int& errnoOut) {
  err = 0;
  errnoOut = 0;
  if (onBench()) return RtResult::Skipped;
  struct sched_param param {};
  param.sched_priority = priority;
  errno = 0;
  err = pthread_setschedparam(th.native_handle(), SCHED_RR, &param);
  errnoOut = errno;
  // err alone decides: pthread calls return their error and need not set errno, so errnoOut may
  // stay 0 on failure.
  return err == 0 ? RtResult::Applied : RtResult::Failed;
}

int requestOrdinaryForThisThread() {
  struct sched_param param {};
  param.sched_priority = 0;
  return pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

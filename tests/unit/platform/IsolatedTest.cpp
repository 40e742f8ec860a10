/*
 * Checks that isolated work runs in a child process and hands back its string, and that the caller
 * does the work itself when the child gives no answer.
 */
#include "platform/Isolated.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

int g_touched = 0;

}  // namespace

TEST(Isolated, TheWorkRunsInAChildWhoseAnswerComesBackAndWhoseChangesDoNot) {
  g_touched = 0;
  pid_t here = getpid();
  // Another thread running, as in the station.
  std::thread other([] { usleep(100000); });
  // Linux pipes hold 65536 bytes by default, so the child can finish writing only while the parent
  // reads; waiting for its exit first would hang.
  std::string big(200000, 'x');
  std::string answer = runIsolated([&] {
    g_touched = 1;
    return std::to_string(getpid()) + ":" + big;
  });
  other.join();
  size_t colon = answer.find(':');
  ASSERT_NE(colon, std::string::npos) << answer.substr(0, 100);
  EXPECT_NE(std::stoi(answer.substr(0, colon)), here);
  EXPECT_EQ(answer.substr(colon + 1), big) << "an answer larger than a pipe holds, whole";
  EXPECT_EQ(g_touched, 0) << "the child's memory is not ours";
  EXPECT_EQ(runIsolated([] { return std::string(); }), "");
}

TEST(Isolated, AChildThatEndsWithoutItsAnswerHasTheWorkDoneHere) {
  pid_t here = getpid();
  // Ended without a word, thrown, stuck past the limit.
  for (int how = 0; how < 3; how++) {
    SCOPED_TRACE(how);
    std::string answer = runIsolated(
        [&]() -> std::string {
          // The same function runs in both processes, and the process id tells them apart: the
          // child fails, the caller's own run returns.
          if (getpid() != here) {
            if (how == 0) _exit(0);
            if (how == 1) throw std::runtime_error("no answer");
            for (;;) pause();
          }
          return "done here";
        },
        300);
    EXPECT_EQ(answer, "done here");
  }
}

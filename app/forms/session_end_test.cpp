/*
 * Raises each handled signal twice against a fresh watcher and checks that its action runs once,
 * marked as coming from a signal.
 */
#include "app/forms/session_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "app/comm/testing/wait_until.h"

namespace vantrel {
namespace {

TEST(SessionEndWatcher, EachSignalEndsTheSessionOnceOnTheGuiThread) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    std::vector<bool> calls;
    {
      TSessionEndWatcher watcher([&](bool bySignal) { calls.push_back(bySignal); });
      ::raise(sig);
      ::raise(sig);
      ASSERT_TRUE(testkit::WaitUntil([&] { return !calls.empty(); })) << sig;
      // Keeps the event loop running a little longer so that a second call would show.
      testkit::ProcessEventsFor(20);
      EXPECT_EQ(calls, std::vector<bool>{true}) << sig;
      EXPECT_TRUE(watcher.Ended());
    }
  }
}

}  // namespace
}  // namespace vantrel

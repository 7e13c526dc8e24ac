#include "engine/lib/cleanup_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kormel {
namespace {

TEST(CleanupGuard, RunsOnEveryExitUnlessDismissedOrReleased) {
  int undone = 0;
  { TScopeGuard g([&] { ++undone; }); }
  EXPECT_EQ(undone, 1);
  {
    TScopeGuard g([&] { ++undone; });
    g.Dismiss();
  }
  EXPECT_EQ(undone, 1);
  {
    TUnlockGuard g([&] { ++undone; });
    g.Release();
    g.Release();
  }
  EXPECT_EQ(undone, 2);
}

TEST(CleanupGuard, UnwindingKeepsTheFirstErrorAndReleaseReportsItsOwn) {
  int undone = 0;
  try {
    TUnlockGuard g([&] {
      ++undone;
      throw std::runtime_error("unlock failed");
    });
    throw std::logic_error("work failed");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "work failed");
  }
  EXPECT_EQ(undone, 1);

  TUnlockGuard g([] { throw std::runtime_error("unlock failed"); });
  EXPECT_THROW(g.Release(), std::runtime_error);
  EXPECT_FALSE(g.Active());
}

TEST(CleanupGuard, AttemptStepRunsEveryStepAndKeepsTheFirstFailure) {
  std::exception_ptr first;
  int ran = 0;
  AttemptStep(first, [&] { ++ran; throw std::runtime_error("one"); });
  AttemptStep(first, [&] { ++ran; throw std::logic_error("two"); });
  AttemptStep(first, [&] { ++ran; });
  EXPECT_EQ(ran, 3);
  EXPECT_THROW(RethrowFirst(first), std::runtime_error);
  EXPECT_NO_THROW(RethrowFirst(nullptr));
}

}  // namespace
}  // namespace kormel

#pragma once
// What every ResolveApps must do (platform/resolve_apps.hpp), run against the fake and the /proc + X11
// implementation. A harness gives:
//   ResolveApps& subject();
//   ResolveApp start();       // starts a Resolve with a window, in the background
//   void stop();              // ends it
//   void focusElsewhere();    // another application takes the focus
// Use from the test's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/resolve_apps.hpp"

namespace quillmote::contract {

// Activation shows later (activate returns at once): polls, with a limit that only catches a hang.
inline bool becomesActive(ResolveApps& apps, const ResolveApp& app) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!apps.isActive(app)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

template <typename Harness>
class ResolveAppsContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(ResolveAppsContract);

TYPED_TEST_P(ResolveAppsContract, FindsTheRunningResolveAndNoticesAtOnceWhenItQuits) {
  auto& apps = this->harness_.subject();
  EXPECT_FALSE(apps.first().has_value());
  const ResolveApp app = this->harness_.start();
  for (int call = 0; call < 2; ++call) {
    const auto found = apps.first();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, app.pid);
  }
  this->harness_.stop();
  EXPECT_FALSE(apps.first().has_value());
}

TYPED_TEST_P(ResolveAppsContract, ActivateBringsABackgroundResolveToTheFront) {
  auto& apps = this->harness_.subject();
  const ResolveApp app = this->harness_.start();
  this->harness_.focusElsewhere();
  EXPECT_FALSE(apps.isActive(app));
  apps.activate(app);
  EXPECT_TRUE(becomesActive(apps, app));
}

TYPED_TEST_P(ResolveAppsContract, AResolveThatQuitIsNeverActive) {
  auto& apps = this->harness_.subject();
  const ResolveApp app = this->harness_.start();
  this->harness_.stop();
  apps.activate(app);
  for (int check = 0; check < 3; ++check) EXPECT_FALSE(apps.isActive(app)) << check;
}

REGISTER_TYPED_TEST_SUITE_P(ResolveAppsContract, FindsTheRunningResolveAndNoticesAtOnceWhenItQuits,
                            ActivateBringsABackgroundResolveToTheFront, AResolveThatQuitIsNeverActive);

}  // namespace quillmote::contract

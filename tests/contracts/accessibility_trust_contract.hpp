#pragma once
// What every AccessibilityTrust must do (platform/accessibility_trust.hpp), run against the fake and the
// AT-SPI check. A harness gives:
//   AccessibilityTrust& subject();
//   void sessionSwitch(bool on);  // the session's accessibility switch, set by someone else
//   void unreachable();           // the desktop cannot be reached at all (no display), for the harness's
//   life
// Use from the test's thread.

#include <gtest/gtest.h>

#include <memory>

#include "platform/accessibility_trust.hpp"

namespace quillmote::contract {

template <typename Harness>
class AccessibilityTrustContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(AccessibilityTrustContract);

TYPED_TEST_P(AccessibilityTrustContract, EveryCheckAsksTheSessionAfresh) {
  for (const bool on : {false, true, false, true}) {
    this->harness_.sessionSwitch(on);
    EXPECT_EQ(this->harness_.subject().isTrusted(), on) << "switch " << on;
  }
}

// The answer is the switch as it was asked: here the caller's work before it waits turns it the other way.
TYPED_TEST_P(AccessibilityTrustContract, APendingAnswerIsTheSwitchAsItWasAsked) {
  auto& trust = this->harness_.subject();
  for (const bool on : {false, true, false}) {
    this->harness_.sessionSwitch(on);
    const std::unique_ptr<PendingTrust> answer = trust.ask();
    ASSERT_NE(answer, nullptr);
    this->harness_.sessionSwitch(!on);
    EXPECT_EQ(answer->wait(), on) << "switch " << on;
    EXPECT_EQ(trust.isTrusted(), !on);
  }
}

TYPED_TEST_P(AccessibilityTrustContract, RequestSwitchesOnWhatTheSessionAllowsAndAnswersAsTheCheck) {
  this->harness_.sessionSwitch(false);
  auto& trust = this->harness_.subject();
  EXPECT_TRUE(trust.requestTrust());
  EXPECT_TRUE(trust.isTrusted());
  EXPECT_TRUE(trust.requestTrust());  // already on: stays on
}

TYPED_TEST_P(AccessibilityTrustContract, AnUnreachableDesktopGrantsNothing) {
  this->harness_.sessionSwitch(true);
  this->harness_.unreachable();
  EXPECT_FALSE(this->harness_.subject().isTrusted());
  EXPECT_FALSE(this->harness_.subject().ask()->wait());
  EXPECT_FALSE(this->harness_.subject().requestTrust());
}

REGISTER_TYPED_TEST_SUITE_P(AccessibilityTrustContract, EveryCheckAsksTheSessionAfresh,
                            APendingAnswerIsTheSwitchAsItWasAsked,
                            RequestSwitchesOnWhatTheSessionAllowsAndAnswersAsTheCheck,
                            AnUnreachableDesktopGrantsNothing);

}  // namespace quillmote::contract

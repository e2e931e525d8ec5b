#pragma once
// What every SystemSettings must do (platform/system_settings.hpp), run against the fake and the desktop's
// settings launcher. A harness gives:
//   SystemSettings& subject(bool installed);  // on a desktop with an accessibility settings page, or none
//   int opened(int expected);  // how many times the page was opened, waited for until expected (or a while)
// Use from the test's thread.

#include <gtest/gtest.h>

#include "platform/system_settings.hpp"

namespace quillmote::contract {

template <typename Harness>
class SystemSettingsContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(SystemSettingsContract);

TYPED_TEST_P(SystemSettingsContract, EachRequestOpensTheInstalledPage) {
  auto& settings = this->harness_.subject(true);
  settings.openAccessibilitySettings();
  EXPECT_EQ(this->harness_.opened(1), 1);
  settings.openAccessibilitySettings();
  EXPECT_EQ(this->harness_.opened(2), 2);
}

TYPED_TEST_P(SystemSettingsContract, WithoutAnInstalledPageNothingHappens) {
  this->harness_.subject(false).openAccessibilitySettings();
  EXPECT_EQ(this->harness_.opened(0), 0);
}

REGISTER_TYPED_TEST_SUITE_P(SystemSettingsContract, EachRequestOpensTheInstalledPage,
                            WithoutAnInstalledPageNothingHappens);

}  // namespace quillmote::contract

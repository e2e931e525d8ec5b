// Accessibility access as the session's AT-SPI switch and a reachable X display decide it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/linux/atspi_accessibility_trust.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

using testing::setAccessibility;

// The switch read with the desktop's own tool, independently of the code under test.
std::string readSwitch() {
  FILE* pipe = popen(
      "dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
      "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled",
      "r");
  std::string text;
  std::array<char, 256> buffer{};
  while (pipe != nullptr && fgets(buffer.data(), buffer.size(), pipe) != nullptr) text += buffer.data();
  if (pipe != nullptr) pclose(pipe);
  return text;
}

TEST(AtspiAccessibilityTrust, FollowsTheSessionSwitch) {
  AtspiAccessibilityTrust trust;
  for (const bool on : {false, true, false}) {
    setAccessibility(on);
    EXPECT_EQ(trust.isTrusted(), on) << "switch " << on;
  }
}

TEST(AtspiAccessibilityTrust, RequestTurnsTheSwitchOn) {
  setAccessibility(false);
  AtspiAccessibilityTrust trust;
  EXPECT_TRUE(trust.requestTrust());
  EXPECT_NE(readSwitch().find("true"), std::string::npos) << readSwitch();
  EXPECT_TRUE(trust.isTrusted());
  EXPECT_TRUE(trust.requestTrust());  // already on: stays on
}

TEST(AtspiAccessibilityTrust, NoDisplayMeansNoAccess) {
  setAccessibility(true);
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":4093", 1);  // no server there
  AtspiAccessibilityTrust trust;
  EXPECT_FALSE(trust.isTrusted());
  EXPECT_FALSE(trust.requestTrust());
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(trust.isTrusted());
}

}  // namespace
}  // namespace quillmote

// Accessibility access as the session's AT-SPI switch and a reachable X display decide it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/linux/atspi_accessibility_trust.hpp"

namespace quillmote {
namespace {

// The switch read and set with the desktop's own tool, independently of the code under test.
void setSwitch(bool on) {
  const std::string command =
      std::string(
          "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
          "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:") +
      (on ? "true" : "false") + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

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
    setSwitch(on);
    EXPECT_EQ(trust.isTrusted(), on) << "switch " << on;
  }
}

TEST(AtspiAccessibilityTrust, RequestTurnsTheSwitchOn) {
  setSwitch(false);
  AtspiAccessibilityTrust trust;
  EXPECT_TRUE(trust.requestTrust());
  EXPECT_NE(readSwitch().find("true"), std::string::npos) << readSwitch();
  EXPECT_TRUE(trust.isTrusted());
  EXPECT_TRUE(trust.requestTrust());  // already on: stays on
}

TEST(AtspiAccessibilityTrust, NoDisplayMeansNoAccess) {
  setSwitch(true);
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

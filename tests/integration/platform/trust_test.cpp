// Accessibility access as the session's AT-SPI switch and a reachable X display decide it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/dbus/accessibility_switch.hpp"
#include "platform/linux/trust/atspi_accessibility_trust.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

using testing::setAccessibility;

// What a command prints.
std::string outputOf(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  std::array<char, 256> buffer{};
  while (pipe != nullptr && fgets(buffer.data(), buffer.size(), pipe) != nullptr) text += buffer.data();
  if (pipe != nullptr) pclose(pipe);
  return text;
}

// The switch read with the desktop's own tool, independently of the code under test.
std::string readSwitch() {
  return outputOf(
      "dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
      "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled");
}

TEST(AtspiAccessibilityTrust, FollowsTheSessionSwitch) {
  AtspiAccessibilityTrust trust;
  for (const bool on : {false, true, false}) {
    setAccessibility(on);
    EXPECT_EQ(trust.isTrusted(), on) << "switch " << on;
  }
}

// The question's time limit (1.5 s) passes before the answer is waited for: the answer is still the
// switch's, not the lapsed question's.
TEST(AtspiAccessibilityTrust, WaitingLaterThanTheQuestionsLimitStillGetsTheSwitch) {
  setAccessibility(true);
  AtspiAccessibilityTrust trust;
  const std::unique_ptr<PendingTrust> answer = trust.ask();
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  EXPECT_TRUE(answer->wait());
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

// Starts a bus of its own, asks the switch over it, ends that bus and asks again: what it saw, if the
// disconnect has not ended the process first.
std::string askAcrossALostBus() {
  testing::ScratchDir scratch;
  const std::string config = scratch.path() / "bus.conf";
  std::ofstream(config)
      << "<busconfig><type>session</type><listen>unix:dir=" << scratch.path().string()
      << "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
  const std::string started =
      outputOf("dbus-daemon --config-file=" + config + " --fork --print-address=1 --print-pid=1");
  const auto newline = started.find('\n');
  if (newline == std::string::npos) return "no bus of its own";
  const std::string address = started.substr(0, newline);
  const int pid = std::atoi(started.c_str() + newline + 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // Asked once: the bus has no accessibility service, but the connection stays, beside the one that lists
  // the bus's clients.
  atspi::SessionSwitch session;
  const bool answeredBefore = session.readIsEnabled().has_value();
  const std::string names =
      outputOf("dbus-send --bus=" + address +
               " --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
               "org.freedesktop.DBus.ListNames");
  int clients = 0;
  for (auto at = names.find(":1."); at != std::string::npos; at = names.find(":1.", at + 1)) ++clients;
  kill(pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool answeredAfter = session.readIsEnabled().has_value() || session.writeIsEnabled(true);
  return "clients " + std::to_string(clients) + "; still here: answered " + std::to_string(answeredBefore) +
         " then " + std::to_string(answeredAfter);
}

// The switch is asked over a session bus connection that the companion keeps. When that bus goes away (the
// session's bus restarted, or ended before the companion), the answer is "cannot ask", and the process goes
// on: libdbus, like GDBus, would otherwise end it on the disconnect. Run against a bus of its own, in a
// process of its own (gtest runs the statement in a fresh run of this binary).
TEST(AtspiStatusDeathTest, ABusThatGoesAwayDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "%s\n", askAcrossALostBus().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "clients 2; still here: answered 0 then 0");
}

}  // namespace
}  // namespace quillmote

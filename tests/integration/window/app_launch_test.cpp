// The app's launch modes, decided from the whole argument list: exact switches only, the Ripple test wins,
// and every mode ends with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app_process.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;
using testing::AppProcess;
using testing::TempFolder;

// This machine has no /dev/uhid, so the check reports the missing permission.
const std::string checkLine = "Virtual HID is not available on this computer (no /dev/uhid).\n";
const std::string active = "Virtual Ripple active; waiting for Resolve\n";

// The start/stop button's window coordinates in the fixed 560 x 530 layout.
constexpr int startStopX = 482, startStopY = 497;

bool waitOutput(const AppProcess& app, const std::string& text) {
  for (int i = 0; i < 600; ++i) {
    if (app.output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The pairing QR code shows once the companion listens.
bool waitForPairingCode(unsigned long window, const std::string& png) {
  for (int i = 0; i < 150; ++i) {
    if (testing::screenshot(window, png) && testing::decodeQr(png)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(AppLaunch, HidCheckPrintsItsLineAndExitsWithoutWindow) {
  const std::vector<std::vector<std::string>> cases = {
      {"--hid-check"},
      {"--hid-check", "--hid-check"},
      {"before", "--hid-check", "--HID-check", "after"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempFolder folder;
    AppProcess app(args, folder);
    EXPECT_EQ(app.waitExit(60s), 0);
    EXPECT_EQ(app.output(), checkLine);
  }
}

TEST(AppLaunch, RippleTestWinsAndEndsTheProcessWithZero) {
  const std::vector<std::vector<std::string>> cases = {
      {"--hid-ripple-test"},
      {"--hid-check", "--hid-ripple-test"},
      {"--hid-ripple-test", "--hid-check"},
      {"--hid-ripple-test", "--hid-ripple-test"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempFolder folder;
    AppProcess app(args, folder);
    EXPECT_EQ(app.waitExit(90s), 0);
    const std::string out = app.output();
    EXPECT_NE(out.find("Device creation failed"), std::string::npos) << out;
    EXPECT_EQ(out.find(checkLine), std::string::npos) << out;
  }
}

// The Ripple test with a device that stays: /dev/uhid stands for /dev/null in the app's own namespaces, so
// the test would run its whole 11 s course unless the user quits. Its network is its own too, so its listener
// can take the companion's port whatever else runs, and goes with the process.
TEST(AppLaunch, ClosingTheWindowDuringTheRippleTestEndsTheProcessWithZeroAtOnce) {
  const std::vector<std::string> launcher = {
      std::string(std::getenv("QUILLMOTE_SOURCE_DIR")) + "/tests/integration/window/with_stand_in_uhid.sh",
      "null"};
  std::vector<std::string> probe = {"sh", "-c", "\"$@\" 2>&1", "sh"};
  probe.insert(probe.end(), launcher.begin(), launcher.end());
  probe.push_back("true");
  if (const auto made = testing::runCommand(probe); made.status != 0) {
    GTEST_SKIP() << "no stand-in for /dev/uhid: " << made.out;
  }

  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "with the companion started" : "with the companion stopped");
    TempFolder folder;
    AppProcess app({"--hid-ripple-test"}, folder, launcher);
    const auto window = app.waitWindow();
    ASSERT_TRUE(window) << app.errors();
    ASSERT_TRUE(waitOutput(app, active)) << app.output() << app.errors();
    if (listening) {
      testing::clickAt(*window, startStopX, startStopY);
      ASSERT_TRUE(waitForPairingCode(*window, folder.path() + "/ready.png")) << "the companion did not start";
    }

    testing::closeWindow(*window);
    // The test would still run for several seconds: its lines after the first come 5 s after it.
    EXPECT_EQ(app.waitExit(4s), 0) << app.output();
    EXPECT_EQ(app.output(), active);
  }
}

TEST(AppLaunch, NearMissesOpenTheFixedWindowAndQuitWithZero) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--HID-check"},
      {"--hid-check=1"},
      {"--Hid-Ripple-Test"},
      {"--hid-ripple-test=yes"},
      {"-hid-check", "hid-check", "--hid-check "},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempFolder folder;
    AppProcess app(args, folder);
    const auto window = app.waitWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(testing::windowSizes(*window), (std::vector<int>{560, 530, 560, 530, 560, 530}));
    testing::closeWindow(*window);
    EXPECT_EQ(app.waitExit(60s), 0);
    EXPECT_EQ(app.output(), "");
  }
}

}  // namespace
}  // namespace quillmote

// Activating a stand-in Resolve through a window manager (openbox, started for the whole binary).
#include <gtest/gtest.h>

#include "key_recorder.hpp"
#include "mac_key.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

// The other window takes the focus first and the recorder is checked to be inactive, so the later
// wait cannot pass on a state that was there from the start.
TEST(X11ResolveAppsWithWindowManager, ActivationGoesThroughTheManagerAndKeysFollow) {
  const Recorder recorder;
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  X11ResolveApps apps;
  EXPECT_FALSE(apps.isActive(recorder.app()));
  apps.activate(recorder.app());
  EXPECT_TRUE(waitUntil([&] { return apps.isActive(recorder.app()); }));
  // Posted only after the wait above, once the recorder is active. Position 111 with the shift
  // flag should be recorded as F12 followed by 1, where the unshifted key of the next test ends in
  // 0.
  EXPECT_EQ(X11KeyPoster().post(recorder.app(), macKey(111, maskShift), noDeadline), KeyPostOutcome::posted);
  const std::vector<std::string> expected{"press F12 1", "release F12 1"};
  EXPECT_EQ(recorder.waitForLines(2), expected);
}

TEST(X11ResolveAppsWithWindowManager, AMinimisedResolveIsRestoredAndActivated) {
  const Recorder recorder;
  x11::WindowId window = 0;
  {
    auto connection = x11::Connection::open();
    ASSERT_TRUE(connection);
    const auto windows = connection->windowsOf(recorder.app().pid);
    // Exactly one window, so the front one is certain to be the window whose minimising is checked
    // below.
    ASSERT_EQ(windows.size(), 1U);
    window = windows.front();
  }
  minimiseWindowsOf(recorder.app().pid);
  X11ResolveApps apps;
  // Both conditions must hold before activating: were the recorder still active here, the wait
  // after activate could pass without any restoring.
  ASSERT_TRUE(waitUntil([&] { return isMinimised(window) && !apps.isActive(recorder.app()); }))
      << "the window was not minimised";
  apps.activate(recorder.app());
  EXPECT_TRUE(waitUntil([&] { return apps.isActive(recorder.app()); }));
  EXPECT_EQ(X11KeyPoster().post(recorder.app(), macKey(40, 0), noDeadline), KeyPostOutcome::posted);
  const std::vector<std::string> expected{"press k 0", "release k 0"};
  EXPECT_EQ(recorder.waitForLines(2), expected);
}

TEST(X11ResolveAppsWithWindowManager, AResolveThatTakesNoFocusNeverBecomesActive) {
  const Recorder recorder({"--no-input"});
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  X11ResolveApps apps;
  apps.activate(recorder.app());
  // The backend's whole wait: ten pauses of 80 ms.
  for (int pause = 0; pause < 10; ++pause) {
    // Checked before each pause, from 0 to 720 ms; the check after the loop covers the full 800
    // ms.
    EXPECT_FALSE(apps.isActive(recorder.app())) << "pause " << pause;
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_FALSE(apps.isActive(recorder.app()));
  EXPECT_TRUE(other.hasFocus());
  EXPECT_TRUE(recorder.lines().empty());
}

}  // namespace
}  // namespace quillmote

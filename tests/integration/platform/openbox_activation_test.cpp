// Activating a stand-in Resolve through a window manager (openbox, which offers _NET_ACTIVE_WINDOW).
#include <gtest/gtest.h>

#include "key_recorder.hpp"
#include "platform/linux/x11_key_poster.hpp"
#include "platform/linux/x11_resolve_apps.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

class WithWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // openbox announces itself before it manages windows; its start-up command runs once it does.
    ready_ = new ScratchDir;
    const fs::path marker = ready_->path() / "ready";
    manager_ =
        new ChildProcess("/usr/bin/openbox", {"--sm-disable", "--startup", "touch " + marker.string()});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); })) << "openbox did not come up";
    ASSERT_TRUE(waitUntil([] {
      auto connection = x11::Connection::open();
      return connection && connection->managerOffersActiveWindow();
    }));
  }
  static void TearDownTestSuite() {
    delete manager_;
    delete ready_;
    manager_ = nullptr;
    ready_ = nullptr;
  }
  static ScratchDir* ready_;
  static ChildProcess* manager_;
};
ScratchDir* WithWindowManager::ready_ = nullptr;
ChildProcess* WithWindowManager::manager_ = nullptr;

TEST_F(WithWindowManager, ActivationGoesThroughTheManagerAndKeysFollow) {
  const Recorder recorder;
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  X11ResolveApps apps;
  EXPECT_FALSE(apps.isActive(recorder.app()));
  apps.activate(recorder.app());
  EXPECT_TRUE(waitUntil([&] { return apps.isActive(recorder.app()); }));
  EXPECT_EQ(X11KeyPoster().post(recorder.app(), 111, maskShift), KeyPostOutcome::posted);
  const std::vector<std::string> expected{"press F12 1", "release F12 1"};
  EXPECT_EQ(recorder.waitForLines(2), expected);
}

TEST_F(WithWindowManager, AResolveThatTakesNoFocusNeverBecomesActive) {
  const Recorder recorder({"--no-input"});
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  X11ResolveApps apps;
  apps.activate(recorder.app());
  // The backend's whole wait: ten pauses of 80 ms.
  for (int pause = 0; pause < 10; ++pause) {
    EXPECT_FALSE(apps.isActive(recorder.app())) << "pause " << pause;
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_FALSE(apps.isActive(recorder.app()));
  EXPECT_TRUE(other.hasFocus());
  EXPECT_TRUE(recorder.lines().empty());
}

}  // namespace
}  // namespace quillmote

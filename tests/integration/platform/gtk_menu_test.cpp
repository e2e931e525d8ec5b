// Pressing a GTK stand-in Resolve's menu while another thread runs GLib's default main context, as the
// companion's GUI thread does. GTK offers each AT-SPI client a direct connection, which libatspi attaches to
// the default context: the GUI thread then took the replies the desktop thread was waiting for, and presses
// were refused after the 0.25 s limit (some of them having pressed the item all the same).
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backend/menu_path.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_key_poster.hpp"
#include "fakes/fake_resolve_apps.hpp"
#include "platform/linux/desktop/atspi_accessibility_tree.hpp"
#include "recording_fixture.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

class GtkMenuApp : public RecordingFixture {
 public:
  GtkMenuApp() : RecordingFixture(GTK_MENU_APP, "pressed", {}) {
    AtspiAccessibilityTree tree;
    EXPECT_TRUE(waitUntil([&] { return tree.application(pid(), 250ms) != nullptr; }))
        << "the GTK menu app did not show up on the AT-SPI desktop";
  }
};

// Iterates the default main context until it goes, as a Qt event loop on GLib does.
class DefaultContextLoop {
 public:
  DefaultContextLoop()
      : thread_([this] {
          while (!stop_) g_main_context_iteration(nullptr, TRUE);
        }) {}
  ~DefaultContextLoop() {
    stop_ = true;
    g_main_context_wakeup(nullptr);
    thread_.join();
  }
  DefaultContextLoop(const DefaultContextLoop&) = delete;
  DefaultContextLoop& operator=(const DefaultContextLoop&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(AtspiAccessibilityTreeWithGtk, EveryPressIsAnsweredWhileAnotherThreadRunsTheDefaultContext) {
  setAccessibility(true);
  const GtkMenuApp app;
  const DefaultContextLoop guiLoop;
  FakeResolveApps apps;
  apps.setRunning(app.app().pid);
  FakeKeyPoster keys;
  FakeAccessibilityTrust trust(true);
  AtspiAccessibilityTree tree;
  constexpr int presses = 40;
  std::vector<std::string> refusals;
  for (int i = 0; i < presses; ++i) {
    const DeckReply reply = pressRippleOverwrite({apps, keys, tree, trust});
    if (!reply.ok) refusals.push_back(std::to_string(i) + ": " + reply.message);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " refused, the first " << refusals.front();
  EXPECT_EQ(app.waitForLines(presses).size(), static_cast<std::size_t>(presses));
}

}  // namespace
}  // namespace quillmote

// The window driven by the real controller (fake keyring, trust and Resolve, scripted listener), through its
// buttons: stopped, starting, ready, failed and back.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QProcess>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/companion_controls_of.hpp"
#include "companion/companion.hpp"
#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_key_poster.hpp"
#include "fakes/fake_keychain.hpp"
#include "fakes/fake_resolve_apps.hpp"
#include "fakes/fake_system_settings.hpp"
#include "fakes/fake_tcp_listener.hpp"
#include "net/runtime.hpp"
#include "window_harness.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote {
namespace {

// Drives the pairing window through clicks on named items and compares what it shows with the
// state of a real controller built on fakes. A start click makes the controller ask its factory
// for a listener, which the fixture keeps so that the test can report ready or failed on it.
// Reports are followed by a settle before the window is read. The mask is sixteen bullets, the
// text of the key row while a key exists but is not revealed.
const QString mask = QString(16, QChar(0x2022));

// Reads the code back from the saved picture with the external zbarimg tool, which must be
// installed. A tool that does not start or finish within 30 seconds gives an empty string, so the
// caller's comparison fails.
QString decodeQr(const QString& png) {
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"),
             {QStringLiteral("--nodbus"), QStringLiteral("--raw"), QStringLiteral("-q"), png});
  return zbar.waitForFinished(30000) ? QString::fromUtf8(zbar.readAllStandardOutput()) : QString();
}

// Tells green text by strict bounds on each channel: (40, 160, 80) passes, while white and light
// grey fail on red and blue.
bool isGreen(const QColor& c) {
  return c.green() > 100 && c.red() < 100 && c.blue() < 100;
}

// One controller on fakes whose listeners the test reports for.
struct Controller {
  Controller() { testing::ensureGuiApplication(); }

  FakeKeychain keychain;
  FakeSystemSettings settings;
  FakeResolveApps apps;
  FakeKeyPoster keys;
  FakeAccessibilityTree tree;
  FakeAccessibilityTrust trust{false};
  Runtime runtime{2};
  // Declared before the companion because the factory appends to it; members are destroyed in
  // reverse order, so the companion goes first.
  std::vector<std::shared_ptr<FakeTcpListener>> listeners;
  Companion companion{Companion::Services{keychain, settings, {apps, keys, tree, trust}}, runtime,
                      [this](asio::any_io_executor, std::uint16_t) {
                        // One entry per factory call, so the size of the vector tells how many
                        // listeners were asked for.
                        listeners.push_back(std::make_shared<FakeTcpListener>());
                        return listeners.back();
                      }};
  CompanionControlsOf controls{companion};  // what the window sees of it
};

struct Look {
  QString status;
  bool green;
  QString startStop;
  bool qr;
  QString keyDisplay;
  bool keyControls;
};

// The qr flag decides three checks: code shown, placeholder hidden, and the code item existing at
// all. The start/stop and host name copy buttons must be enabled in every state.
void expectLook(testing::WindowHarness& ui, const Look& look) {
  EXPECT_EQ(ui.text("status"), look.status);
  EXPECT_EQ(isGreen(ui.textColour("status")), look.green);
  EXPECT_EQ(ui.text("startStopButton"), look.startStop);
  EXPECT_TRUE(ui.enabled("startStopButton"));
  EXPECT_EQ(ui.shown("qrCode"), look.qr);
  EXPECT_EQ(ui.shown("qrPlaceholder"), !look.qr);
  EXPECT_EQ(ui.exists("qrCode"), look.qr);
  EXPECT_EQ(ui.text("keyValue"), look.keyDisplay);
  EXPECT_EQ(ui.enabled("keyCopy"), look.keyControls);
  EXPECT_EQ(ui.enabled("revealToggle"), look.keyControls);
  EXPECT_TRUE(ui.enabled("hostNameCopy"));
}

TEST(CompanionWindow, WalksStoppedStartingReadyStopped) {
  Controller c;
  testing::WindowHarness ui(c.controls);
  // The bare host name; the expected pairing address further down has ".local" added.
  ui.host.local = "studio-mac";
  SCOPED_TRACE("stopped");
  expectLook(ui, {.status = "Stopped",
                  .green = false,
                  .startStop = "Start Companion",
                  .qr = false,
                  .keyDisplay = "Start the companion",
                  .keyControls = false});
  ui.saveArtifact(ui.grab(), "companion-window-stopped.png");

  ui.click("startStopButton");
  // An assertion that ends the test, since the first listener is indexed below.
  ASSERT_EQ(c.listeners.size(), 1U);
  const QString key = c.companion.key();
  ASSERT_EQ(key.size(), 44);
  {
    SCOPED_TRACE("starting");
    expectLook(ui, {.status = QStringLiteral("Starting\u2026"),
                    .green = false,
                    .startStop = "Start Companion",
                    .qr = false,
                    .keyDisplay = mask,
                    .keyControls = false});
    ui.click("startStopButton");  // a second start while starting changes nothing
    EXPECT_EQ(c.listeners.size(), 1U);
  }

  ASSERT_TRUE(c.listeners[0]->report(TcpListener::State::ready));
  ui.settle();
  {
    SCOPED_TRACE("ready");
    expectLook(ui, {.status = "Ready to pair",
                    .green = true,
                    .startStop = "Stop Companion",
                    .qr = true,
                    .keyDisplay = mask,
                    .keyControls = true});
    // The saved grab itself is decoded, so the check covers the pixels drawn and not only the
    // address behind them.
    const QString png = ui.saveArtifact(ui.grab(), "companion-window-ready.png");
    const auto url = PairingCode::make("studio-mac.local", key.toStdString())->url();
    ASSERT_TRUE(url);
    // zbarimg ends its output with a line break, hence the one added here.
    EXPECT_EQ(decodeQr(png), QString::fromStdString(*url) + "\n");
    // Copy must give the whole key even though the row still shows the mask.
    ui.click("keyCopy");
    EXPECT_EQ(ui.pasteboard.text(), key.toStdString());
  }

  ui.click("startStopButton");
  SCOPED_TRACE("stopped again");
  expectLook(ui, {.status = "Stopped",
                  .green = false,
                  .startStop = "Start Companion",
                  .qr = false,
                  .keyDisplay = "Start the companion",
                  .keyControls = false});
}

TEST(CompanionWindow, FailedListenerShowsItsError) {
  Controller c;
  testing::WindowHarness ui(c.controls);
  ui.click("startStopButton");
  ASSERT_EQ(c.listeners.size(), 1U);
  // The expected status comes from the error itself, because its wording differs between
  // platforms.
  const auto error = std::make_error_code(std::errc::address_in_use);
  ASSERT_TRUE(c.listeners[0]->report(TcpListener::State::failed, error));
  ui.settle();
  expectLook(ui, {.status = QString::fromStdString(error.message()),
                  .green = false,
                  .startStop = "Start Companion",
                  .qr = false,
                  .keyDisplay = "Start the companion",
                  .keyControls = false});
}

TEST(CompanionWindow, KeyringFailureShowsKeyMessage) {
  Controller c;
  // Set before the start click, which is what leads to the failing read.
  c.keychain.setReadFails(true);
  testing::WindowHarness ui(c.controls);
  ui.click("startStopButton");
  expectLook(ui, {.status = "Check the pairing key on this computer.",
                  .green = false,
                  .startStop = "Start Companion",
                  .qr = false,
                  .keyDisplay = "Start the companion",
                  .keyControls = false});
}

TEST(CompanionWindow, AccessibilityButtonAsksTheController) {
  Controller c;
  c.trust.setGrantOnRequest(true);
  testing::WindowHarness ui(c.controls);
  EXPECT_EQ(ui.text("accessibilityButton"), "Enable Accessibility access");
  ui.click("accessibilityButton");
  // Asked on the desktop thread; the answer comes back to this one.
  for (int i = 0; i < 200 && !c.companion.keyboard(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ui.settle();
  }
  EXPECT_EQ(c.trust.requests(), 1);
  EXPECT_EQ(ui.text("accessibilityButton"), "Accessibility enabled");
  EXPECT_FALSE(ui.enabled("accessibilityButton"));
}

}  // namespace
}  // namespace quillmote

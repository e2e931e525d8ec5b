// See quillmote_companion.hpp. The Ripple test blocks for its whole run, so it gets its own thread; when it
// returns, the quit is handed to the GUI thread so the process ends from there with status 0 after an
// orderly teardown (the window, the controller, then the devices). When the user quits first, the test is
// stopped at once, so the process ends the ordinary way without waiting out the test.
#include "app/quillmote_companion.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stop_token>

#include "app/companion_controls_of.hpp"
#include "backend/keys_file.hpp"
#include "companion/companion.hpp"
#include "companion/tablet_state.hpp"
#include "hid/hid_check.hpp"
#include "hid/print_line.hpp"
#include "net/runtime.hpp"
#include "platform/pasteboard.hpp"
#include "platform/platform.hpp"
#include "platform/virtual_hid.hpp"
#include "window/companion_window.hpp"
#include "window/window_bridge.hpp"

namespace quillmote {

namespace {

constexpr const char* rippleSwitch = "--hid-ripple-test";
constexpr const char* checkSwitch = "--hid-check";

bool has(const std::vector<std::string>& arguments, const char* wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

}  // namespace

QuillmoteCompanion::LaunchMode QuillmoteCompanion::launchMode(const std::vector<std::string>& arguments) {
  if (has(arguments, rippleSwitch)) {
    return LaunchMode::rippleTest;
  }
  if (has(arguments, checkSwitch)) {
    return LaunchMode::hidCheck;
  }
  return LaunchMode::window;
}

QuillmoteCompanion::QuillmoteCompanion(int& argc, char** argv)
    : mode_(launchMode(std::vector<std::string>(argv, argv + argc))) {
  if (mode_ == LaunchMode::hidCheck) {
    std::string line;
    {
      Platform platform = makeLinuxPlatform();
      line = HIDCheck::run(*platform.virtualHid);
    }
    printLine(stdout, line, LineFlush::yes);
    std::exit(0);
  }
  app_ = std::make_unique<QApplication>(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("quillmote-companion"));
  platform_ = std::make_unique<Platform>(makeLinuxPlatform());
  pasteboard_ = makeLinuxPasteboard();
  runtime_ = std::make_unique<Runtime>();
  if (mode_ == LaunchMode::rippleTest) {
    startRippleTest();
  }
}

QuillmoteCompanion::~QuillmoteCompanion() {
  // The window goes before the controller it shows, and the test before the devices it uses. A test still
  // running releases its device and returns at once.
  rippleTest_.request_stop();
  window_.reset();
  bridge_.reset();
  if (rippleTest_.joinable()) {
    rippleTest_.join();
  }
  companion_.reset();
  runtime_.reset();
  pasteboard_.reset();
  platform_.reset();
  app_.reset();
}

void QuillmoteCompanion::startRippleTest() {
  VirtualHid& hid = *platform_->virtualHid;
  QCoreApplication* app = app_.get();
  rippleTest_ = std::jthread([&hid, app](const std::stop_token& stop) {
    HIDCheck::rippleTest(hid, stdout, {}, stop);
    std::fflush(stdout);
    if (!stop.stop_requested()) {
      QMetaObject::invokeMethod(
          app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
  });
}

Companion& QuillmoteCompanion::companion() {
  if (!companion_) {
    companion_ =
        std::make_unique<Companion>(Companion::Services{.keychain = *platform_->keychain,
                                                        .settings = *platform_->settings,
                                                        .resolve = platform_->resolve(),
                                                        .keyringWatch = platform_->keyringWatch.get(),
                                                        .keysFile = keysFilePath(),
                                                        .stateFile = tabletStateFile()},
                                    *runtime_);
  }
  return *companion_;
}

int QuillmoteCompanion::exec() {
  bridge_ = std::make_unique<WindowBridge>(
      WindowBridge::Services{*platform_->hostName, *platform_->network, *pasteboard_,
                             [hid = platform_->virtualHid.get()] { return HIDCheck::run(*hid); }});
  controls_ = std::make_unique<CompanionControlsOf>(companion());
  window_ = makeCompanionWindow(*controls_, *bridge_);
  window_->show();
  return QApplication::exec();
}

}  // namespace quillmote

// The platform contracts (tests/contracts/) against the Linux implementations the backend drives: the X11 key
// poster and Resolve finder, the AT-SPI tree and the accessibility check, on a bare X server (no window
// manager) with the stand-in Resolves. The fakes run the same cases in tests/unit/platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "contracts/accessibility_tree_contract.hpp"
#include "contracts/accessibility_trust_contract.hpp"
#include "contracts/key_poster_contract.hpp"
#include "contracts/resolve_apps_contract.hpp"
#include "key_recorder.hpp"
#include "menu_app.hpp"
#include "platform/linux/desktop/atspi_accessibility_tree.hpp"
#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "platform/linux/trust/atspi_accessibility_trust.hpp"
#include "session_helpers.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::contract;
using namespace quillmote::testing;

// The process's windows are gone from the server (it destroys them once it sees the client's end).
bool windowsGone(pid_t pid) {
  return waitUntil([&] {
    auto connection = x11::Connection::open();
    return connection && connection->windowsOf(pid).empty();
  });
}

// The poster's window look-up and its send have the test's door between them: vanishing() maps a window of
// this process, which the door destroys (with a round trip, so the server has done it) before the send.
class X11Keys {
 public:
  KeyPoster& subject() { return poster_; }
  [[nodiscard]] ResolveApp resolve() const { return recorder_.app(); }
  [[nodiscard]] ResolveApp windowless() const { return {windowless_.pid()}; }
  ResolveApp vanishing() {
    vanishing_.emplace();
    return {getpid()};
  }

  // The recorder's lines since the last call, in pairs of press and release.
  std::vector<ReceivedKey> received(std::size_t atLeast) {
    const auto lines = recorder_.waitForLines(seen_ + 2 * atLeast);
    std::vector<ReceivedKey> keys;
    for (std::size_t at = seen_; at < lines.size(); at += 2) {
      keys.push_back(at + 1 < lines.size() ? asKey(lines[at], lines[at + 1]) : ReceivedKey{0, 0});
    }
    seen_ = lines.size();
    return keys;
  }

 private:
  // "press NAME STATE" then "release NAME STATE"; keysym 0 for anything else.
  static ReceivedKey asKey(const std::string& press, const std::string& release) {
    static const std::map<std::string, std::uint32_t> codes{
        {"l", keyL}, {"b", keyB}, {"m", keyM}, {"F12", keyF12}};
    std::istringstream in(press);
    std::string kind;
    std::string name;
    unsigned state = 0;
    in >> kind >> name >> state;
    const auto code = codes.find(name);
    if (kind != "press" || code == codes.end() ||
        release != "release " + name + " " + std::to_string(state)) {
      return {0, 0};
    }
    std::uint8_t modifiers = 0;
    if ((state & 1U) != 0) modifiers |= modShift;
    if ((state & 4U) != 0) modifiers |= modCtrl;
    if ((state & ~5U) != 0) modifiers |= modSuper;  // a modifier no case holds
    return {code->second, modifiers};
  }

  Recorder recorder_;
  FixtureProcess windowless_{"/bin/sleep", {"120"}};
  std::optional<TestWindow> vanishing_;
  X11KeyPoster poster_{std::make_shared<x11::KeptConnection>(), [this] { vanishing_.reset(); }};
  std::size_t seen_ = 0;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, KeyPosterContract, X11Keys);

// A process table of the stand-ins this harness started, so that other tests' fixtures are never found.
class X11Apps {
 public:
  ResolveApps& subject() { return apps_; }
  ResolveApp start() {
    recorder_.emplace();
    const pid_t pid = recorder_->app().pid;
    fs::create_directory_symlink("/proc/" + std::to_string(pid), table_.path() / std::to_string(pid));
    return {pid};
  }
  void stop() {
    const pid_t pid = recorder_->app().pid;
    recorder_.reset();
    EXPECT_TRUE(windowsGone(pid));
  }
  void focusElsewhere() {
    other_.emplace();
    other_->focus();
    EXPECT_TRUE(waitUntil([&] { return other_->hasFocus(); }));
  }

 private:
  ScratchDir table_;
  X11ResolveApps apps_{table_.path()};
  std::optional<Recorder> recorder_;
  std::optional<TestWindow> other_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, ResolveAppsContract, X11Apps);

class AtspiTree {
 public:
  AccessibilityTree& subject() { return tree_; }
  pid_t start(bool withMenuBar) {
    app_.emplace(withMenuBar ? std::vector<std::string>{} : std::vector<std::string>{"--no-menubar"});
    return app_->app().pid;
  }
  std::vector<std::string> pressed(std::size_t atLeast) { return app_->waitForPressed(atLeast); }

 private:
  std::optional<MenuApp> app_;
  AtspiAccessibilityTree tree_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, AccessibilityTreeContract, AtspiTree);

// The session's switch as another program sets it; no display is a DISPLAY where no server runs.
class AtspiTrust {
 public:
  AtspiTrust() : display_(std::getenv("DISPLAY")) {}
  ~AtspiTrust() { setenv("DISPLAY", display_.c_str(), 1); }
  AtspiTrust(const AtspiTrust&) = delete;
  AtspiTrust& operator=(const AtspiTrust&) = delete;

  AccessibilityTrust& subject() { return *trust_; }
  static void sessionSwitch(bool on) { setAccessibility(on); }
  void unreachable() {
    setenv("DISPLAY", ":4093", 1);
    trust_.emplace();  // a companion started there
  }

 private:
  std::string display_;
  std::optional<AtspiAccessibilityTrust> trust_{std::in_place};
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, AccessibilityTrustContract, AtspiTrust);

}  // namespace
}  // namespace quillmote

// The platform contracts run against the fakes the unit tests drive the backend, the controller and the
// window with; tests/integration/platform runs the same cases against the Linux implementations.
#include <gtest/gtest.h>
#include <unistd.h>

#include "contracts/accessibility_tree_contract.hpp"
#include "contracts/accessibility_trust_contract.hpp"
#include "contracts/host_name_contract.hpp"
#include "contracts/key_poster_contract.hpp"
#include "contracts/keychain_contract.hpp"
#include "contracts/pasteboard_contract.hpp"
#include "contracts/resolve_apps_contract.hpp"
#include "contracts/system_settings_contract.hpp"
#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_host_name.hpp"
#include "fakes/fake_key_poster.hpp"
#include "fakes/fake_keychain.hpp"
#include "fakes/fake_pasteboard.hpp"
#include "fakes/fake_resolve_apps.hpp"
#include "fakes/fake_system_settings.hpp"

namespace quillmote {
namespace {

using namespace quillmote::contract;

// Process ids the fakes are told about; none of them is this test process.
constexpr pid_t resolvePid = 4242;
constexpr pid_t windowlessPid = 4343;
constexpr pid_t vanishingPid = 4444;

class FakeKeys {
 public:
  FakeKeys() {
    poster_.setWithoutWindow(windowlessPid);
    poster_.setWithoutWindow(vanishingPid);
  }
  KeyPoster& subject() { return poster_; }
  static ResolveApp resolve() { return {resolvePid}; }
  static ResolveApp windowless() { return {windowlessPid}; }
  static ResolveApp vanishing() { return {vanishingPid}; }
  std::vector<ReceivedKey> received(std::size_t) {
    std::vector<ReceivedKey> keys;
    for (const auto& key : poster_.posted()) {
      if (key.pid == resolvePid) keys.push_back(key.key);
    }
    const auto all = keys;
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ = all.size();
    return keys;
  }

 private:
  FakeKeyPoster poster_;
  std::size_t seen_ = 0;
};
INSTANTIATE_TYPED_TEST_SUITE_P(KeyPosterFake, KeyPosterContract, FakeKeys);

class FakeApps {
 public:
  ResolveApps& subject() { return apps_; }
  ResolveApp start() {
    apps_.setRunning(resolvePid);
    return {resolvePid};
  }
  void stop() { apps_.setRunning(std::nullopt); }
  void focusElsewhere() { apps_.setActive(false); }

 private:
  FakeResolveApps apps_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(ResolveAppsFake, ResolveAppsContract, FakeApps);

class FakeTree {
 public:
  AccessibilityTree& subject() { return tree_; }
  pid_t start(bool withMenuBar) {
    tree_.setApplicationPid(resolvePid);
    if (withMenuBar) {
      FakeAxNode file{.title = "File", .children = {{.title = "Ripple Overwrite", .id = "file ripple"}}};
      FakeAxNode edit{.title = "Edit",
                      .children = {{.title = "Undo"}, {.title = "Ripple Overwrite", .id = "ripple"}}};
      FakeAxNode view{.title = "View", .children = {{.title = "Viewer"}}};
      tree_.setMenuBar(FakeAxNode{.children = {file, edit, view}});
    }
    return resolvePid;
  }
  std::vector<std::string> pressed(std::size_t) { return tree_.pressed(); }

 private:
  FakeAccessibilityTree tree_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(AccessibilityTreeFake, AccessibilityTreeContract, FakeTree);

// A session that lets the switch be turned on, as the Linux desktop's does.
class FakeTrust {
 public:
  FakeTrust() { trust_.setGrantOnRequest(true); }
  AccessibilityTrust& subject() { return trust_; }
  void sessionSwitch(bool on) { trust_.setTrusted(on); }
  void unreachable() {
    trust_.setTrusted(false);
    trust_.setGrantOnRequest(false);
  }

 private:
  FakeAccessibilityTrust trust_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(AccessibilityTrustFake, AccessibilityTrustContract, FakeTrust);

class FakeKeyring {
 public:
  Keychain& subject() { return keychain_; }
  void lock() { keychain_.setLocked(true); }
  [[nodiscard]] int items() const { return keychain_.item() ? 1 : 0; }
  [[nodiscard]] bool promptShown() const { return keychain_.promptUp(); }
  [[nodiscard]] bool promptStays() const { return keychain_.promptUp(); }
  [[nodiscard]] bool promptGone() const { return !keychain_.promptUp(); }
  bool answerPrompt(bool accept) { return keychain_.answerUnlock(accept); }

 private:
  FakeKeychain keychain_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(KeychainFake, KeychainContract, FakeKeyring);

class FakeSettings {
 public:
  SystemSettings& subject(bool installed) {
    settings_.setNoneInstalled(!installed);
    return settings_;
  }
  [[nodiscard]] int opened(int) const { return settings_.accessibilityOpens(); }

 private:
  FakeSystemSettings settings_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(SystemSettingsFake, SystemSettingsContract, FakeSettings);

class FakeClipboard {
 public:
  Pasteboard& subject() { return pasteboard_; }
  [[nodiscard]] std::string pasted() const { return pasteboard_.text().value_or(""); }

 private:
  FakePasteboard pasteboard_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(PasteboardFake, PasteboardContract, FakeClipboard);

class FakeHost {
 public:
  FakeHost() { host_.process = systemName(); }
  HostName& subject() { return host_; }
  std::string startResponder() {
    host_.local = "studio-mac";
    return *host_.local;
  }
  void stopResponder() { host_.local.reset(); }
  static std::string systemName() { return "studio"; }

 private:
  testing::FakeHostName host_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(HostNameFake, HostNameContract, FakeHost);

}  // namespace
}  // namespace quillmote

// Each stand-in forwards through its ModuleService, naming for every call what a broken desktop answers.
#include "platform/linux/modules/module_stand_ins.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/linux/modules/module_service.hpp"
#include "platform/platform.hpp"

namespace quillmote {
namespace {

template <class Service>
using DesktopService = ModuleService<DesktopModuleTable, Service>;

class LazyResolveApps final : public ResolveApps {
 public:
  explicit LazyResolveApps(std::shared_ptr<DesktopModule> module)
      : real_(std::move(module), &DesktopModuleTable::makeResolveApps) {}

  [[nodiscard]] std::optional<ResolveApp> first() override { return real_.call(&ResolveApps::first, {}); }
  [[nodiscard]] bool isActive(const ResolveApp& app) override {
    return real_.call(&ResolveApps::isActive, false, app);
  }
  void activate(const ResolveApp& app) override { real_.call(&ResolveApps::activate, app); }
  void prepareDesktop() override { real_.call(&ResolveApps::prepareDesktop); }

 private:
  DesktopService<ResolveApps> real_;
};

class LazyKeyPoster final : public KeyPoster {
 public:
  explicit LazyKeyPoster(std::shared_ptr<DesktopModule> module)
      : real_(std::move(module), &DesktopModuleTable::makeKeyPoster) {}

  [[nodiscard]] KeyPostOutcome post(const ResolveApp& app, KeyChord key, Deadline deadline) override {
    return real_.call(&KeyPoster::post, KeyPostOutcome::couldNotCreate, app, key, deadline);
  }
  // Forwarded whole, so that the module's poster sends the burst at once.
  [[nodiscard]] KeyPostOutcome postRepeated(const ResolveApp& app, KeyChord key, unsigned presses,
                                            Deadline deadline) override {
    return real_.call(&KeyPoster::postRepeated, KeyPostOutcome::couldNotCreate, app, key, presses, deadline);
  }

 private:
  DesktopService<KeyPoster> real_;
};

// Elements only come from application(), so without the module there are none to ask about; the answers for
// them are there for completeness.
class LazyAccessibilityTree final : public AccessibilityTree {
 public:
  explicit LazyAccessibilityTree(std::shared_ptr<DesktopModule> module)
      : real_(std::move(module), &DesktopModuleTable::makeAccessibilityTree) {}

  [[nodiscard]] AxElementPtr application(pid_t pid, std::chrono::milliseconds timeout) override {
    return real_.call(&AccessibilityTree::application, nullptr, pid, timeout);
  }
  [[nodiscard]] BusPresence presence(pid_t pid, std::chrono::milliseconds timeout) override {
    return real_.call(&AccessibilityTree::presence, BusPresence::unreachable, pid, timeout);
  }
  [[nodiscard]] AxElementPtr menuBar(const AxElement& application) override {
    return real_.call(&AccessibilityTree::menuBar, nullptr, application);
  }
  [[nodiscard]] std::vector<AxElementPtr> children(const AxElement& element) override {
    return real_.call(&AccessibilityTree::children, {}, element);
  }
  [[nodiscard]] std::optional<std::string> title(const AxElement& element) override {
    return real_.call(&AccessibilityTree::title, {}, element);
  }
  [[nodiscard]] bool press(const AxElement& element) override {
    return real_.call(&AccessibilityTree::press, false, element);
  }

 private:
  DesktopService<AccessibilityTree> real_;
};

class LazyKeychain final : public Keychain {
 public:
  explicit LazyKeychain(std::shared_ptr<DesktopModule> module)
      : real_(std::move(module), &DesktopModuleTable::makeKeychain) {}

  [[nodiscard]] KeychainLookup readPairingKey() override {
    return real_.call(&Keychain::readPairingKey, KeychainFailure{});
  }
  [[nodiscard]] KeychainChange removePairingKey() override {
    return real_.call(&Keychain::removePairingKey, KeychainChange::failed);
  }
  [[nodiscard]] TabletsLookup readTablets() override {
    return real_.call(&Keychain::readTablets, TabletsLookup{KeychainFailure{}});
  }
  [[nodiscard]] KeychainChange addTablet(const TabletItem& tablet) override {
    return real_.call(&Keychain::addTablet, KeychainChange::failed, tablet);
  }
  [[nodiscard]] KeychainChange replaceTabletKey(std::string_view id, ByteView secret) override {
    return real_.call(&Keychain::replaceTabletKey, KeychainChange::failed, id, secret);
  }
  [[nodiscard]] KeychainChange renameTablet(std::string_view id, std::string_view name) override {
    return real_.call(&Keychain::renameTablet, KeychainChange::failed, id, name);
  }
  [[nodiscard]] KeychainChange removeTablet(std::string_view id) override {
    return real_.call(&Keychain::removeTablet, KeychainChange::failed, id);
  }
  // Without a keyring there is nothing to unlock: declined at once.
  void unlock(KeychainUnlocked done) override {
    if (Keychain* keychain = real_.get()) {
      keychain->unlock(std::move(done));
    } else {
      done(false);
    }
  }
  void cancelUnlock() override { real_.call(&Keychain::cancelUnlock); }

 private:
  DesktopService<Keychain> real_;
};

class LazyAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit LazyAccessibilityTrust(std::shared_ptr<TrustModule> module)
      : real_(std::move(module), &TrustModuleTable::makeAccessibilityTrust) {}

  // Without a display name xcb opens no display, so access is refused as the real check would refuse it,
  // without loading the module: the controller asks this once at its start, and a companion on a machine
  // without a desktop should not carry those libraries for that.
  [[nodiscard]] bool isTrusted() override {
    return hasDisplay() && real_.call(&AccessibilityTrust::isTrusted, false);
  }
  [[nodiscard]] std::unique_ptr<PendingTrust> ask() override {
    AccessibilityTrust* real = hasDisplay() ? real_.get() : nullptr;
    if (real == nullptr) return std::make_unique<KnownTrust>(false);
    return real->ask();
  }
  // Always asks the module: the real request also turns the session's switch on, with a display or without.
  [[nodiscard]] bool requestTrust() override { return real_.call(&AccessibilityTrust::requestTrust, false); }

 private:
  static bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
  }

  ModuleService<TrustModuleTable, AccessibilityTrust> real_;
};

}  // namespace

void placeDesktopStandIns(Platform& platform, const std::shared_ptr<DesktopModule>& module) {
  platform.resolveApps = std::make_unique<LazyResolveApps>(module);
  platform.keyPoster = std::make_unique<LazyKeyPoster>(module);
  platform.accessibilityTree = std::make_unique<LazyAccessibilityTree>(module);
  platform.keychain = std::make_unique<LazyKeychain>(module);
}

std::unique_ptr<AccessibilityTrust> trustStandIn(std::shared_ptr<TrustModule> module) {
  return std::make_unique<LazyAccessibilityTrust>(std::move(module));
}

}  // namespace quillmote

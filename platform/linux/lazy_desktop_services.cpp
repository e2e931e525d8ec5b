// Each stand-in asks the module for its implementation on every call (after the first, a pointer read) and
// answers as a broken desktop would when there is none.
#include "platform/linux/lazy_desktop_services.hpp"

#include <cstdlib>
#include <utility>

#include "platform/linux/process_host_name.hpp"

namespace quillmote {
namespace {

class Forwarder {
 public:
  explicit Forwarder(std::shared_ptr<DesktopModule> module) : module_(std::move(module)) {}

 protected:
  // The module's implementation of the service in member; null when the module cannot be loaded.
  template <class Service>
  [[nodiscard]] Service* real(std::unique_ptr<Service> DesktopServices::*member) const {
    DesktopServices* services = module_->get();
    return services == nullptr ? nullptr : (services->*member).get();
  }

 private:
  std::shared_ptr<DesktopModule> module_;
};

class LazyResolveApps final : public ResolveApps, Forwarder {
 public:
  using Forwarder::Forwarder;

  [[nodiscard]] std::optional<ResolveApp> first() override {
    auto* apps = real(&DesktopServices::resolveApps);
    return apps == nullptr ? std::nullopt : apps->first();
  }

  [[nodiscard]] bool isActive(const ResolveApp& app) override {
    auto* apps = real(&DesktopServices::resolveApps);
    return apps != nullptr && apps->isActive(app);
  }

  void activate(const ResolveApp& app) override {
    if (auto* apps = real(&DesktopServices::resolveApps)) apps->activate(app);
  }
};

class LazyKeyPoster final : public KeyPoster, Forwarder {
 public:
  using Forwarder::Forwarder;

  [[nodiscard]] KeyPostOutcome post(const ResolveApp& app, std::uint16_t keyCode,
                                    std::uint64_t flags) override {
    auto* poster = real(&DesktopServices::keyPoster);
    return poster == nullptr ? KeyPostOutcome::couldNotCreate : poster->post(app, keyCode, flags);
  }
};

// Elements only come from application(), so without the module there are none to ask about; the answers for
// them are there for completeness.
class LazyAccessibilityTree final : public AccessibilityTree, Forwarder {
 public:
  using Forwarder::Forwarder;

  [[nodiscard]] AxElementPtr application(pid_t pid, std::chrono::milliseconds timeout) override {
    auto* tree = real(&DesktopServices::accessibilityTree);
    return tree == nullptr ? nullptr : tree->application(pid, timeout);
  }

  [[nodiscard]] AxElementPtr menuBar(const AxElement& application) override {
    auto* tree = real(&DesktopServices::accessibilityTree);
    return tree == nullptr ? nullptr : tree->menuBar(application);
  }

  [[nodiscard]] std::vector<AxElementPtr> children(const AxElement& element) override {
    auto* tree = real(&DesktopServices::accessibilityTree);
    return tree == nullptr ? std::vector<AxElementPtr>{} : tree->children(element);
  }

  [[nodiscard]] std::optional<std::string> title(const AxElement& element) override {
    auto* tree = real(&DesktopServices::accessibilityTree);
    return tree == nullptr ? std::nullopt : tree->title(element);
  }

  [[nodiscard]] bool press(const AxElement& element) override {
    auto* tree = real(&DesktopServices::accessibilityTree);
    return tree != nullptr && tree->press(element);
  }
};

class LazyKeychain final : public Keychain, Forwarder {
 public:
  using Forwarder::Forwarder;

  [[nodiscard]] KeychainLookup readPairingKey() override {
    auto* keychain = real(&DesktopServices::keychain);
    return keychain == nullptr ? KeychainLookup{KeychainFailure{}} : keychain->readPairingKey();
  }

  [[nodiscard]] bool addPairingKey(ByteView secret) override {
    auto* keychain = real(&DesktopServices::keychain);
    return keychain != nullptr && keychain->addPairingKey(secret);
  }

  void unlock(KeychainUnlocked done) override {
    auto* keychain = real(&DesktopServices::keychain);
    if (keychain == nullptr) {
      done(false);
      return;
    }
    keychain->unlock(std::move(done));
  }

  void cancelUnlock() override {
    if (auto* keychain = real(&DesktopServices::keychain)) keychain->cancelUnlock();
  }
};

class LazyHostName final : public HostName, Forwarder {
 public:
  using Forwarder::Forwarder;

  [[nodiscard]] std::optional<std::string> localHostName() override {
    auto* names = real(&DesktopServices::hostName);
    return names == nullptr ? std::nullopt : names->localHostName();
  }

  // Needs nothing from the module: a pairing code keeps its host name when the desktop libraries are missing.
  [[nodiscard]] std::string processHostName() override { return processHostNameText(); }
};

class LazyAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit LazyAccessibilityTrust(std::shared_ptr<TrustModule> module) : module_(std::move(module)) {}

  // Without a display name xcb opens no display, so access is refused as the real check would refuse it,
  // without loading the module: the controller asks this once at its start, and a companion on a machine
  // without a desktop should not carry those libraries for that.
  [[nodiscard]] bool isTrusted() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    auto* trust = module_->get();
    return trust != nullptr && trust->isTrusted();
  }

  // Always asks the module: the real request also turns the session's switch on, with a display or without.
  [[nodiscard]] bool requestTrust() override {
    auto* trust = module_->get();
    return trust != nullptr && trust->requestTrust();
  }

 private:
  std::shared_ptr<TrustModule> module_;
};

}  // namespace

DesktopServices lazyDesktopServices(std::shared_ptr<DesktopModule> module) {
  DesktopServices services;
  services.resolveApps = std::make_unique<LazyResolveApps>(module);
  services.keyPoster = std::make_unique<LazyKeyPoster>(module);
  services.accessibilityTree = std::make_unique<LazyAccessibilityTree>(module);
  services.keychain = std::make_unique<LazyKeychain>(module);
  services.hostName = std::make_unique<LazyHostName>(std::move(module));
  return services;
}

std::unique_ptr<AccessibilityTrust> lazyAccessibilityTrust(std::shared_ptr<TrustModule> module) {
  return std::make_unique<LazyAccessibilityTrust>(std::move(module));
}

}  // namespace quillmote

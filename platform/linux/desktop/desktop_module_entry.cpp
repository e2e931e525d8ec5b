// The quillmote-desktop module's only export: its table of the desktop-library implementations (see
// module_abi.hpp). The program makes each one when it first needs it; constructing them touches no library
// yet, so it does not matter which thread calls a factory.
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/linux/desktop/atspi_accessibility_tree.hpp"
#include "platform/linux/desktop/secret_service_keychain.hpp"
#include "platform/linux/desktop/x11_bus_property.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "platform/linux/modules/module_abi.hpp"

namespace {

using namespace quillmote;

template <class Service, class Implementation>
Service* make() {
  return new Implementation();
}

// The key poster, the Resolve finder and the accessibility tree share one X connection, kept as long as any
// of them lives; every connection opened there first publishes the accessibility bus on its display.
std::shared_ptr<x11::KeptConnection> sharedDisplay() {
  static std::mutex mutex;
  static std::weak_ptr<x11::KeptConnection> shared;
  const std::lock_guard lock(mutex);
  std::shared_ptr<x11::KeptConnection> display = shared.lock();
  if (!display) {
    display = std::make_shared<x11::KeptConnection>(x11::AccessibilityBusPublisher());
    shared = display;
  }
  return display;
}

ResolveApps* makeResolveApps() {
  return new X11ResolveApps("/proc", sharedDisplay());
}

KeyPoster* makeKeyPoster() {
  return new X11KeyPoster(sharedDisplay());
}

AccessibilityTree* makeAccessibilityTree() {
  return new AtspiAccessibilityTree(sharedDisplay());
}

constexpr DesktopModuleTable table{
    .header = {.abiVersion = moduleAbiVersion},
    .makeResolveApps = &makeResolveApps,
    .makeKeyPoster = &makeKeyPoster,
    .makeAccessibilityTree = &makeAccessibilityTree,
    .makeKeychain = &make<Keychain, SecretServiceKeychain>,
};

}  // namespace

extern "C" [[gnu::visibility("default")]] const ModuleHeader* quillmote_desktop_module() {
  return &table.header;
}
static_assert(std::is_same_v<decltype(&quillmote_desktop_module), quillmote::ModuleEntry>);

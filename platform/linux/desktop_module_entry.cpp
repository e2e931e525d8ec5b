// The quillmote-desktop module's only export: its table of the desktop-library implementations (see
// module_abi.hpp). The program makes each one when it first needs it; constructing them touches no library
// yet, so it does not matter which thread calls a factory.
#include <type_traits>

#include "platform/linux/atspi_accessibility_tree.hpp"
#include "platform/linux/avahi_host_name.hpp"
#include "platform/linux/module_abi.hpp"
#include "platform/linux/secret_service_keychain.hpp"
#include "platform/linux/x11_key_poster.hpp"
#include "platform/linux/x11_resolve_apps.hpp"

namespace {

using namespace quillmote;

template <class Service, class Implementation>
Service* make() {
  return new Implementation();
}

constexpr DesktopModuleTable table{
    .header = {.abiVersion = moduleAbiVersion},
    .makeResolveApps = &make<ResolveApps, X11ResolveApps>,
    .makeKeyPoster = &make<KeyPoster, X11KeyPoster>,
    .makeAccessibilityTree = &make<AccessibilityTree, AtspiAccessibilityTree>,
    .makeKeychain = &make<Keychain, SecretServiceKeychain>,
    .makeHostName = &make<HostName, AvahiHostName>,
};

}  // namespace

extern "C" [[gnu::visibility("default")]] const ModuleHeader* quillmote_desktop_module() {
  return &table.header;
}
static_assert(std::is_same_v<decltype(&quillmote_desktop_module), quillmote::ModuleEntry>);

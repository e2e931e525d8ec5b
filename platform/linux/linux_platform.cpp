// The composition root: the one place that picks the Linux implementation of every platform service.
#include "platform/platform.hpp"

#include "platform/virtual_hid.hpp"

#include "platform/linux/atspi_accessibility_tree.hpp"
#include "platform/linux/atspi_accessibility_trust.hpp"
#include "platform/linux/avahi_host_name.hpp"
#include "platform/linux/desktop_system_settings.hpp"
#include "platform/linux/secret_service_keychain.hpp"
#include "platform/linux/uhid_virtual_hid.hpp"
#include "platform/linux/x11_key_poster.hpp"
#include "platform/linux/x11_resolve_apps.hpp"

namespace quillmote {

Platform::Platform() = default;
Platform::Platform(Platform&&) noexcept = default;
Platform::~Platform() = default;

Platform makeLinuxPlatform() {
  Platform platform;
  platform.resolveApps = std::make_unique<X11ResolveApps>();
  platform.keyPoster = std::make_unique<X11KeyPoster>();
  platform.accessibilityTree = std::make_unique<AtspiAccessibilityTree>();
  platform.trust = std::make_unique<AtspiAccessibilityTrust>();
  platform.settings = std::make_unique<DesktopSystemSettings>();
  platform.keychain = std::make_unique<SecretServiceKeychain>();
  platform.hostName = std::make_unique<AvahiHostName>();
  platform.virtualHid = std::make_unique<UhidVirtualHid>();
  return platform;
}

}  // namespace quillmote

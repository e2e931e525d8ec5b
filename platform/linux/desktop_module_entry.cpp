// The quillmote-desktop module's only export: the desktop-library implementations, made when a program first
// needs one of them (see desktop_module.hpp). Constructing them touches no library yet, so it does not matter
// which thread calls this.
#include "platform/linux/atspi_accessibility_tree.hpp"
#include "platform/linux/avahi_host_name.hpp"
#include "platform/linux/desktop_services.hpp"
#include "platform/linux/secret_service_keychain.hpp"
#include "platform/linux/x11_key_poster.hpp"
#include "platform/linux/x11_resolve_apps.hpp"

extern "C" [[gnu::visibility("default")]] quillmote::DesktopServices* quillmote_make_desktop_services_3() {
  using namespace quillmote;
  auto services = std::make_unique<DesktopServices>();
  services->resolveApps = std::make_unique<X11ResolveApps>();
  services->keyPoster = std::make_unique<X11KeyPoster>();
  services->accessibilityTree = std::make_unique<AtspiAccessibilityTree>();
  services->keychain = std::make_unique<SecretServiceKeychain>();
  services->hostName = std::make_unique<AvahiHostName>();
  return services.release();
}

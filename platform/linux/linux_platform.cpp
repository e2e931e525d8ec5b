// The composition root: the one place that picks the Linux implementation of every platform service. Those
// built on the desktop's libraries come from the quillmote-desktop module, loaded on their first call.
#include "platform/platform.hpp"

#include "platform/virtual_hid.hpp"

#include "platform/linux/desktop_system_settings.hpp"
#include "platform/linux/lazy_desktop_services.hpp"
#include "platform/linux/uhid_virtual_hid.hpp"

namespace quillmote {

Platform::Platform() = default;
Platform::Platform(Platform&&) noexcept = default;
Platform::~Platform() = default;

Platform makeLinuxPlatform() {
  return makeLinuxPlatform(locateDesktopModule());
}

Platform makeLinuxPlatform(const std::filesystem::path& desktopModule) {
  DesktopServices desktop = lazyDesktopServices(std::make_shared<DesktopModule>(desktopModule));
  Platform platform;
  platform.resolveApps = std::move(desktop.resolveApps);
  platform.keyPoster = std::move(desktop.keyPoster);
  platform.accessibilityTree = std::move(desktop.accessibilityTree);
  platform.trust = std::move(desktop.trust);
  // Starting a program needs no desktop library.
  platform.settings = std::make_unique<DesktopSystemSettings>();
  platform.keychain = std::move(desktop.keychain);
  platform.hostName = std::move(desktop.hostName);
  platform.virtualHid = std::make_unique<UhidVirtualHid>();
  return platform;
}

}  // namespace quillmote

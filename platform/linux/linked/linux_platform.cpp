// The composition root: the one place that picks the Linux implementation of every platform service. Those
// built on the desktop's libraries come from the quillmote-desktop and quillmote-trust modules, loaded on
// their first call.
#include <memory>
#include <vector>

#include "platform/linux/linked/avahi_dbus_responder.hpp"
#include "platform/linux/linked/avahi_host_name.hpp"
#include "platform/linux/linked/desktop_system_settings.hpp"
#include "platform/linux/linked/host_firewall_rules.hpp"
#include "platform/linux/linked/inotify_keyring_watch.hpp"
#include "platform/linux/linked/proc_network_interfaces.hpp"
#include "platform/linux/linked/proc_port_holders.hpp"
#include "platform/linux/linked/qt_pasteboard.hpp"
#include "platform/linux/linked/uhid_virtual_hid.hpp"
#include "platform/linux/modules/module_stand_ins.hpp"
#include "platform/platform.hpp"
#include "platform/virtual_hid.hpp"

namespace quillmote {

Platform::Platform() = default;
Platform::Platform(Platform&&) noexcept = default;
Platform::~Platform() = default;

Platform makeLinuxPlatform() {
  return makeLinuxPlatform(locateModule(desktopModuleFile), locateModule(trustModuleFile));
}

Platform makeLinuxPlatform(const std::filesystem::path& desktopModule,
                           const std::filesystem::path& trustModule) {
  Platform platform;
  placeDesktopStandIns(platform, std::make_shared<DesktopModule>(desktopModule));
  // The companion checks access when it starts: from a module of its own, which brings only what that needs.
  platform.trust = trustStandIn(std::make_shared<TrustModule>(trustModule));
  // Starting a program needs no desktop library.
  platform.settings = std::make_unique<DesktopSystemSettings>();
  // The keyring's file rather than its D-Bus signals: an idle companion then keeps no session-bus
  // connection open for it.
  platform.keyringWatch = std::make_unique<InotifyKeyringWatch>();
  // libdbus alone, as serve's check asks: the window, pair and serve agree on whether a responder answers.
  platform.hostName = std::make_unique<AvahiHostName>();
  platform.network = std::make_unique<ProcNetworkInterfaces>();
  platform.virtualHid = std::make_unique<UhidVirtualHid>();
  return platform;
}

std::unique_ptr<PortHolders> makeLinuxPortHolders() {
  return std::make_unique<ProcPortHolders>();
}

std::unique_ptr<MdnsResponder> makeLinuxMdnsResponder() {
  return std::make_unique<AvahiDbusResponder>();
}

std::unique_ptr<FirewallRules> makeLinuxFirewallRules() {
  return std::make_unique<HostFirewallRules>(
      "/etc", std::vector<std::filesystem::path>{"/usr/sbin/nft", "/sbin/nft"});
}

std::unique_ptr<Pasteboard> makeLinuxPasteboard() {
  return std::make_unique<QtPasteboard>();
}

}  // namespace quillmote

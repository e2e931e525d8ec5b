#pragma once
// The composition root's product: one real implementation of every platform service the app uses.
// Built once on the GUI thread by makeLinuxPlatform(); owned by the app for the life of the process.

#include <filesystem>
#include <memory>

#include "platform/host_name.hpp"
#include "platform/keychain.hpp"
#include "platform/keyring_watch.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/resolve_platform.hpp"
#include "platform/system_settings.hpp"

namespace quillmote {

class FirewallRules;
class MdnsResponder;
class Pasteboard;
class PortHolders;
class VirtualHid;

struct Platform {
  std::unique_ptr<ResolveApps> resolveApps;
  std::unique_ptr<KeyPoster> keyPoster;
  std::unique_ptr<AccessibilityTree> accessibilityTree;
  std::unique_ptr<AccessibilityTrust> trust;
  std::unique_ptr<SystemSettings> settings;
  std::unique_ptr<Keychain> keychain;
  std::unique_ptr<KeyringWatch> keyringWatch;
  std::unique_ptr<HostName> hostName;
  std::unique_ptr<NetworkInterfaces> network;
  std::unique_ptr<VirtualHid> virtualHid;

  Platform();
  Platform(Platform&&) noexcept;
  ~Platform();

  [[nodiscard]] ResolvePlatform resolve() const {
    return {*resolveApps, *keyPoster, *accessibilityTree, *trust};
  }
};

// The only place that chooses the Linux implementations. The services built on the desktop's libraries load
// their module, found beside or under the running program, on their first call: quillmote-trust for the
// accessibility check, quillmote-desktop for the rest.
[[nodiscard]] Platform makeLinuxPlatform();

// The same with the modules at these absolute paths.
[[nodiscard]] Platform makeLinuxPlatform(const std::filesystem::path& desktopModule,
                                         const std::filesystem::path& trustModule);

// The doctor's readers of the machine, each asked on its own: who listens on a port (/proc/net/tcp and tcp6,
// then the socket's inode among /proc/PID/fd); whether avahi-daemon answers for this host (over the system
// bus, one connection per call, 2 s a call); and the firewall's rules (/etc/ufw/ufw.conf, /etc/default/ufw,
// /etc/ufw/user.rules and user6.rules; `/usr/sbin/nft -j list ruleset` or /sbin/nft, limited to 5 s).
[[nodiscard]] std::unique_ptr<PortHolders> makeLinuxPortHolders();
[[nodiscard]] std::unique_ptr<MdnsResponder> makeLinuxMdnsResponder();
[[nodiscard]] std::unique_ptr<FirewallRules> makeLinuxFirewallRules();

// The window's clipboard: the desktop's CLIPBOARD selection through Qt. Used on the GUI thread, with a
// QGuiApplication alive.
[[nodiscard]] std::unique_ptr<Pasteboard> makeLinuxPasteboard();

}  // namespace quillmote

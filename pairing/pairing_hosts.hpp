#pragma once
// The hosts a pairing code may carry: this machine's .local name and its usable addresses, best first, and
// which of them the code uses unless told otherwise. Pure apart from asking the two services afresh.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace quillmote {

class HostName;

// The addresses a tablet on the network may reach this machine at, one text each, best first: those of the
// default route's interfaces first (in the routes' order), then the rest in the kernel's order; in each
// interface IPv4, then global IPv6, then unique-local IPv6. Never loopback, link-local (169.254/16,
// fe80::/10) or any other IPv6 address, nor an interface named lo, docker*, br-*, virbr*, veth*, tun*, tap*,
// wg*, tailscale* or zt*: bridges, tunnels and VPNs are named so, whatever their driver.
[[nodiscard]] std::vector<std::string> usableAddresses(const std::vector<InterfaceAddress>& addresses,
                                                       const std::vector<std::string>& defaultInterfaces);
[[nodiscard]] std::vector<std::string> usableAddresses(NetworkInterfaces& network);

struct PairingHosts {
  std::string localName;               // NAME.local
  bool responderAnswers = false;       // an mDNS responder answers for NAME
  std::vector<std::string> addresses;  // usableAddresses(), best first

  // NAME.local when a responder answers for it or there is no address; the first address otherwise.
  [[nodiscard]] const std::string& preferred() const;
};

[[nodiscard]] PairingHosts pairingHosts(HostName& hostName, NetworkInterfaces& network);

// What "--host TEXT" puts into the URL: a host name (dot-separated labels of letters, digits, "-" and "_",
// or UTF-8 beyond ASCII; none empty or over 63 bytes, none starting or ending in "-", the last not all
// digits), an IPv4 address in dotted-decimal, or an IPv6 address with or without its brackets, written
// without them. Nothing for anything else: an empty text, white space, a scheme, a port, a path, a zone.
[[nodiscard]] std::optional<std::string> pairingHost(std::string_view text);

}  // namespace quillmote

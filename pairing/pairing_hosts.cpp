// See pairing_hosts.hpp.
#include "pairing/pairing_hosts.hpp"

#include <algorithm>
#include <array>
#include <asio/ip/address.hpp>

#include "pairing/mac_host_name.hpp"
#include "platform/host_name.hpp"

namespace quillmote {

namespace {

using Family = InterfaceAddress::Family;

// These match only at the start of a name, so "br-" drops "br-4f2a" but keeps a plain "br0".
constexpr std::array<std::string_view, 9> virtualPrefixes = {"docker", "br-", "virbr",     "veth", "tun",
                                                             "tap",    "wg",  "tailscale", "zt"};

bool virtualInterface(std::string_view name) {
  // Compared whole: as a prefix, "lo" would also drop other interfaces whose names merely begin
  // with it.
  if (name == "lo") return true;
  return std::any_of(virtualPrefixes.begin(), virtualPrefixes.end(),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

// 0 for IPv4, 1 for global IPv6 (2000::/3), 2 for unique-local IPv6 (fc00::/7); nothing when unusable.
std::optional<int> rank(const InterfaceAddress& address) {
  const auto& b = address.bytes;
  if (address.family == Family::ipv4) {
    if (b[0] == 127 || b[0] == 0 || (b[0] == 169 && b[1] == 254)) return std::nullopt;
    return 0;
  }
  // The mask keeps the top three bits, so first bytes 0x20 to 0x3F pass. The next test keeps seven
  // bits and takes 0xFC and 0xFD. fe80:: (0xFE) and ::1 (0x00) match neither and fall through to
  // nothing.
  if ((b[0] & 0xE0) == 0x20) return 1;
  if ((b[0] & 0xFE) == 0xFC) return 2;
  return std::nullopt;
}

bool hostNameLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    // Plain char may be signed, which would make UTF-8 bytes negative and fail the 0x80
    // comparison.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

bool hostNameText(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::string_view last;
  // The loop ends only inside its body, after the label with no dot behind it has been checked. A
  // trailing dot, as in "studio.", leaves start at the text's end, so the last label is empty and
  // the name is refused.
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    last = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!hostNameLabel(last)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // An all-digit last label would make "10.1" read as a short form of an IPv4 address.
  return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> usableAddresses(const std::vector<InterfaceAddress>& addresses,
                                         const std::vector<std::string>& defaultInterfaces) {
  struct Ranked {
    std::size_t interface;  // its place: the default routes' interfaces first
    int kind;
    std::size_t order;  // the kernel's
    const std::string* text;
  };
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const InterfaceAddress& address = addresses[i];
    const auto kind = rank(address);
    if (!kind || virtualInterface(address.interface)) continue;
    const auto route = std::find(defaultInterfaces.begin(), defaultInterfaces.end(), address.interface);
    // An interface without a default route gets the list's size as its place, behind all that have
    // one. With defaults {"wlan0", "eth0"}, eth0 gets 1 and eth1 gets 2.
    const auto place = static_cast<std::size_t>(route - defaultInterfaces.begin());
    // The pointer refers into the caller's addresses, which stay unchanged until the texts are
    // copied out below.
    ranked.push_back({place, *kind, i, &address.text});
  }
  // Stable, so addresses equal in place and kind keep the order they arrived in.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.interface != b.interface) return a.interface < b.interface;
    return a.kind < b.kind;
  });
  std::vector<std::string> texts;
  for (const Ranked& r : ranked) {
    // The first occurrence wins, so a repeated text keeps its best position.
    if (std::find(texts.begin(), texts.end(), *r.text) == texts.end()) texts.push_back(*r.text);
  }
  return texts;
}

std::vector<std::string> usableAddresses(NetworkInterfaces& network) {
  return usableAddresses(network.addresses(), network.defaultRouteInterfaces());
}

const std::string& PairingHosts::preferred() const {
  // front() is reached only when there is an address. The result refers to a member, so it must
  // not outlive this object.
  return responderAnswers || addresses.empty() ? localName : addresses.front();
}

PairingHosts pairingHosts(HostName& hostName, NetworkInterfaces& network) {
  PairingHosts hosts;
  // One question to the responder serves both: whether it answers, and the name it answers for.
  const std::optional<std::string> local = hostName.localHostName();
  hosts.responderAnswers = local.has_value();
  hosts.localName = macHostName(local, hostName);
  hosts.addresses = usableAddresses(network);
  return hosts;
}

std::optional<std::string> pairingHost(std::string_view text) {
  std::string_view inner = text;
  // The size test comes first because front() and back() need a non-empty text.
  const bool bracketed = inner.size() >= 2 && inner.front() == '[' && inner.back() == ']';
  if (bracketed) inner = inner.substr(1, inner.size() - 2);
  std::error_code error;
  // The error_code overload reports a failed parse instead of throwing; failure here just means
  // the text may still be a host name.
  const asio::ip::address address = asio::ip::make_address(std::string(inner), error);
  if (!error) {
    // The search for "%" also catches a zone written as "%0", which leaves the scope id at 0.
    if (address.is_v6() && address.to_v6().scope_id() == 0 && inner.find('%') == std::string_view::npos) {
      return std::string(inner);
    }
    if (address.is_v4() && !bracketed) return std::string(inner);
    return std::nullopt;
  }
  if (bracketed || !hostNameText(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace quillmote

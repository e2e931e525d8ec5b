// See proc_network_interfaces.hpp. The route tables are read from /proc rather than asked over netlink: two
// small text files say all that is needed here (which interface a default route leaves by, and its metric).
#include "platform/linux/linked/proc_network_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace quillmote {

namespace {

constexpr unsigned long routeUp = 0x0001;      // RTF_UP
constexpr unsigned long routeReject = 0x0200;  // RTF_REJECT: the kernel's unreachable default on lo

struct DefaultRoute {
  unsigned long metric;
  std::string interface;
};

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", hex fields, one header line.
void readIpv4Defaults(std::vector<DefaultRoute>& routes) {
  std::ifstream file("/proc/net/route");
  std::string line;
  std::getline(file, line);
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    const unsigned long flagBits = std::stoul(flags, nullptr, 16);
    if (destination == "00000000" && mask == "00000000" && (flagBits & routeUp) != 0 &&
        (flagBits & routeReject) == 0) {
      routes.push_back({std::stoul(metric, nullptr, 10), name});
    }
  }
}

// /proc/net/ipv6_route: destination, its prefix length, source, its length, next hop, metric, refs, use,
// flags, interface; no header line.
void readIpv6Defaults(std::vector<DefaultRoute>& routes) {
  std::ifstream file("/proc/net/ipv6_route");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string destination, length, source, sourceLength, hop, metric, refs, use, flags, name;
    if (!(fields >> destination >> length >> source >> sourceLength >> hop >> metric >> refs >> use >>
          flags >> name)) {
      continue;
    }
    const unsigned long flagBits = std::stoul(flags, nullptr, 16);
    if (length == "00" && destination == std::string(32, '0') && name != "lo" && (flagBits & routeUp) != 0 &&
        (flagBits & routeReject) == 0) {
      routes.push_back({std::stoul(metric, nullptr, 16), name});
    }
  }
}

}  // namespace

std::vector<InterfaceAddress> ProcNetworkInterfaces::addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || (at->ifa_flags & IFF_UP) == 0) continue;
    InterfaceAddress address;
    address.interface = at->ifa_name;
    char text[INET6_ADDRSTRLEN] = {};
    if (at->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
      address.family = InterfaceAddress::Family::ipv4;
      std::memcpy(address.bytes.data(), &in->sin_addr, 4);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (at->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
      address.family = InterfaceAddress::Family::ipv6;
      std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    address.text = text;
    found.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return found;
}

std::vector<std::string> ProcNetworkInterfaces::defaultRouteInterfaces() {
  std::vector<DefaultRoute> routes;
  try {
    readIpv4Defaults(routes);
    readIpv6Defaults(routes);
  } catch (const std::exception&) {
    return {};  // a line that is not what the kernel writes: no routes rather than a guess
  }
  std::stable_sort(routes.begin(), routes.end(),
                   [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
  std::vector<std::string> names;
  for (auto& route : routes) {
    if (std::find(names.begin(), names.end(), route.interface) == names.end()) {
      names.push_back(std::move(route.interface));
    }
  }
  return names;
}

}  // namespace quillmote

#pragma once
// The machine's interface addresses and which interfaces carry a default route, as the kernel reports them
// now. Safe on any thread; nothing is cached, every call asks afresh.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmote {

struct InterfaceAddress {
  enum class Family { ipv4, ipv6 };
  std::string interface;  // the interface's name, e.g. "eth0"
  Family family = Family::ipv4;
  std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address fills the first 4
  std::string text;                      // the numeric form, e.g. "192.0.2.10" or "2001:db8::10", no zone
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;

  // Every address of every interface that is up, in the kernel's order; empty when none or on failure.
  [[nodiscard]] virtual std::vector<InterfaceAddress> addresses() = 0;

  // The names of the interfaces that carry a default route (IPv4 or IPv6), the lowest metric first; empty
  // when there is none or on failure.
  [[nodiscard]] virtual std::vector<std::string> defaultRouteInterfaces() = 0;
};

}  // namespace quillmote

#pragma once
// The interface addresses from getifaddrs(3) and the default routes from /proc/net/route and
// /proc/net/ipv6_route (the calling thread's network namespace). Stateless; safe on any thread.

#include "platform/network_interfaces.hpp"

namespace quillmote {

class ProcNetworkInterfaces final : public NetworkInterfaces {
 public:
  [[nodiscard]] std::vector<InterfaceAddress> addresses() override;
  [[nodiscard]] std::vector<std::string> defaultRouteInterfaces() override;
};

}  // namespace quillmote

#pragma once
// Interface addresses and default routes as a test sets them. Single-threaded use.

#include <string>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace quillmote::testing {

class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  std::vector<InterfaceAddress> listed;
  std::vector<std::string> defaults;

  // An address of interface from its bytes; text is what the platform would print.
  void add(const std::string& interface, InterfaceAddress::Family family, std::vector<int> bytes,
           const std::string& text) {
    InterfaceAddress address{.interface = interface, .family = family, .bytes = {}, .text = text};
    for (std::size_t i = 0; i < bytes.size() && i < address.bytes.size(); ++i) {
      address.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    listed.push_back(address);
  }

  std::vector<InterfaceAddress> addresses() override { return listed; }
  std::vector<std::string> defaultRouteInterfaces() override { return defaults; }
};

}  // namespace quillmote::testing

#pragma once
// Whoever the test says listens on which port; every other port is free. Use from one thread.

#include <map>

#include "platform/port_holders.hpp"

namespace quillmote {

class FakePortHolders final : public PortHolders {
 public:
  void setListener(std::uint16_t port, std::optional<PortListener> listener) {
    if (listener) {
      listeners_[port] = *listener;
    } else {
      listeners_.erase(port);
    }
  }
  std::optional<PortListener> listenerOn(std::uint16_t port) override {
    const auto found = listeners_.find(port);
    if (found == listeners_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::uint16_t, PortListener> listeners_;
};

}  // namespace quillmote

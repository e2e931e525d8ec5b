#pragma once
// PortHolders from /proc: /proc/net/tcp and tcp6, then the socket's inode among /proc/PID/fd. Safe on any
// thread; nothing is cached.

#include "platform/port_holders.hpp"

namespace quillmote {

class ProcPortHolders final : public PortHolders {
 public:
  [[nodiscard]] std::optional<PortListener> listenerOn(std::uint16_t port) override;
};

}  // namespace quillmote

#pragma once
// HostName from avahi-daemon (the mDNS responder) and gethostname. Safe on any thread: each call opens and
// closes its own client connection; nothing is cached.

#include "platform/host_name.hpp"

namespace quillmote {

class AvahiHostName final : public HostName {
 public:
  // Nothing when avahi-daemon does not run (the client refuses to wait for it).
  [[nodiscard]] std::optional<std::string> localHostName() override;
  [[nodiscard]] std::string processHostName() override;
};

}  // namespace quillmote

#pragma once
// HostName from avahi-daemon (the mDNS responder) asked over the system bus with libdbus alone, and
// gethostname. Safe on any thread: each call opens and closes its own bus connection; nothing is cached.

#include "platform/host_name.hpp"

namespace quillmote {

class AvahiHostName final : public HostName {
 public:
  // Nothing when no avahi-daemon runs (a stopped one is not started for this), the system bus cannot be
  // reached, or the daemon does not answer within 2 s.
  [[nodiscard]] std::optional<std::string> localHostName() override;
  [[nodiscard]] std::string processHostName() override;
};

}  // namespace quillmote

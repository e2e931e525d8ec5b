#pragma once
// The machine's names as the network sees them. Safe on any thread; nothing is cached.

#include <optional>
#include <string>

namespace quillmote {

class HostName {
 public:
  virtual ~HostName() = default;

  // The multicast-DNS (Avahi) host name without domain, or nothing when no mDNS responder runs.
  [[nodiscard]] virtual std::optional<std::string> localHostName() = 0;

  // The process's view of the host name (gethostname).
  [[nodiscard]] virtual std::string processHostName() = 0;
};

}  // namespace quillmote

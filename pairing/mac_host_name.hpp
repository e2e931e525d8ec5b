#pragma once
// The host name the tablet reaches this machine under: the multicast-DNS name, always ending in ".local".
// Pure apart from asking the HostName service; asks it afresh on every call.

#include <optional>
#include <string>

namespace quillmote {

class HostName;

// The mDNS host name plus ".local"; without one, the process host name with every ".local" removed, plus
// ".local".
[[nodiscard]] std::string macHostName(HostName& hostName);

// The same rule for a caller that has asked the responder already: local is its answer.
[[nodiscard]] std::string macHostName(const std::optional<std::string>& local, HostName& hostName);

}  // namespace quillmote

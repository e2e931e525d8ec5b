#pragma once
// The host name the tablet reaches this machine under: the multicast-DNS name, always ending in ".local".
// Pure apart from asking the HostName service; asks it afresh on every call.

#include <string>

namespace quillmote {

class HostName;

// The mDNS host name plus ".local"; without one, the process host name with every ".local" removed, plus
// ".local".
[[nodiscard]] std::string macHostName(HostName& hostName);

// The second half of that rule alone, for a caller that has asked the responder already.
[[nodiscard]] std::string processDotLocal(HostName& hostName);

}  // namespace quillmote

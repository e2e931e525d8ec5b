#pragma once
// The host name as this machine's mDNS responder answers for it, asked without the desktop's libraries: for a
// check that runs where nothing else of the desktop is wanted (serve's mDNS warning). Made on any thread; the
// HostName it gives keeps that interface's threading rule.

#include <memory>

#include "platform/host_name.hpp"

namespace quillmote {

// The Linux choice: avahi-daemon asked over the system bus, one connection per call.
[[nodiscard]] std::unique_ptr<HostName> makeLinuxMdnsHostName();

}  // namespace quillmote

#pragma once
// Warns when no multicast-DNS responder answers for this host's name: the tablet reaches the companion by
// <host>.local, and on Linux only a running avahi-daemon answers for it. The check runs on a thread of its
// own so that it never delays the listener; construct and destroy on one thread, the destructor waits for it.

#include <functional>
#include <string>
#include <thread>

namespace quillmote {

class HostName;

namespace cli {

// The warning for a host whose name no responder answers for.
[[nodiscard]] std::string mdnsWarning(const std::string& hostName);

class MdnsCheck {
 public:
  using Warn = std::function<void(const std::string&)>;

  // Starts the check and returns at once. When hostName has no mDNS name, warn gets mdnsWarning() once, on
  // the check's thread; by default it is one line on standard error. hostName outlives this object.
  explicit MdnsCheck(HostName& hostName, Warn warn = {});
  ~MdnsCheck();

  MdnsCheck(const MdnsCheck&) = delete;
  MdnsCheck& operator=(const MdnsCheck&) = delete;

 private:
  std::thread thread_;
};

}  // namespace cli
}  // namespace quillmote
